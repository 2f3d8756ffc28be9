// Who is at the other end of a loopback TCP connection: the user that owns the peer's socket, as
// the kernel's socket diagnostics tell. A listener on 127.0.0.1 or ::1 serves every user of the
// machine; this tells the user's own programs from another user's.
#pragma once

#include <cstdint>
#include <optional>

namespace ombrelith::platform {

// The owner (uid) of the socket at the other end of `connected_fd`, a TCP connection between two
// loopback addresses of this machine; nothing when the kernel cannot tell (no socket
// diagnostics, a peer that is gone, a socket of another kind).
std::optional<std::uint32_t> loopback_peer_owner(int connected_fd);

// Whether `uid` is this process's user or root: an owner that may act for the user.
bool is_own_or_root(std::uint32_t uid);

}  // namespace ombrelith::platform
