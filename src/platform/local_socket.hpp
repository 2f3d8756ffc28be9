// Stream sockets in the file system (Unix domain) through which processes of the same user talk on
// this machine: a listener, and a client that sends one request and reads one answer. Only the
// folder that holds the socket keeps other users out; put it in a folder of the user's alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::platform {

// A non-blocking socket listening at `path`, which only its owner may connect to (mode 0600). A
// socket left at `path` by a process that has ended is replaced; anything else in its place is
// refused. The caller makes sure that no live process serves `path`, for instance by holding a lock.
// A path too long for a socket address is reached through its folder.
Result<UniqueFd> listen_local_socket(const std::filesystem::path& path);

// Connects to the socket at `path`, sends `request` and returns the answer: what arrives until the
// first line break (included) or until the other side closes, at most 256 bytes. Fails when nothing
// listens there, when the listener runs as another user, or when no answer has ended within
// `timeout`.
Result<std::string> ask_local_socket(const std::filesystem::path& path, std::string_view request,
                                     std::chrono::milliseconds timeout);

}  // namespace ombrelith::platform
