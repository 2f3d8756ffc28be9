// Trust in files and programs that the agent finds by walking up from a folder (the environment
// files, the model folder and its server): such a file or folder is trusted only when it belongs
// to the user or to root and neither group nor others may write to it. Anyone else who could write
// there could make the agent load their settings or run their program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace ombrelith::platform {

// Nothing when `path` (links followed) passes the rule; otherwise why it does not: "owned by
// another user", "writable by group or others", or the system's text when it cannot be examined.
std::optional<std::string> untrusted_reason(const std::filesystem::path& path);

// The whole content of the regular file `path` when the file (as opened, so that it cannot be
// swapped after the check) and the folder that holds it pass the rule and it is at most
// `max_bytes` long; otherwise the reason it was not read.
Result<std::string> read_trusted_file(const std::filesystem::path& path, std::size_t max_bytes);

// The same rule for a server on this machine: nothing when every TCP socket listening on `port` at
// an address that a connection to localhost can reach (0.0.0.0, 127.0.0.0/8, ::, ::1 and their
// IPv4-mapped forms) belongs to the user or to root, as localhost_listeners tells; otherwise why
// not: "held by another user (uid N)", or the system's text when the sockets cannot be listed.
// Anyone else listening there would receive what the agent sends.
std::optional<std::string> untrusted_port_reason(std::uint16_t port);

// One TCP socket listening on a port at an address that a connection to localhost can reach.
struct ListeningSocket {
  std::uint32_t uid = 0;    // its owner
  std::uint64_t inode = 0;  // its inode, as a process's "socket:[N]" descriptor names it
};
// Every such socket on `port`, as the kernel's socket diagnostics list listeners (the socket tables
// under /proc/net/ where that interface is missing); the system's text when neither can be read.
Result<std::vector<ListeningSocket>> localhost_listeners(std::uint16_t port);
// The same from the socket tables under /proc/net/ alone, which list every socket of the machine.
Result<std::vector<ListeningSocket>> localhost_listeners_from_tables(std::uint16_t port);

}  // namespace ombrelith::platform
