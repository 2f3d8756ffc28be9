// The peer's owner through one exact socket-diagnostics lookup (SOCK_DIAG_BY_FAMILY without a
// dump): the kernel finds the one socket whose own end is our peer's address and whose other end
// is ours.
#include "platform/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/linux/socket_diag.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::platform {
namespace {

// The address and port of one end, in network byte order, as the diagnostics request carries them.
struct End {
  int family = 0;
  std::array<std::uint32_t, 4> address{};
  std::uint16_t port = 0;
};

std::optional<End> end_of(const sockaddr_storage& s) {
  End end;
  end.family = s.ss_family;
  if (s.ss_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &s, sizeof in);
    std::memcpy(end.address.data(), &in.sin_addr, sizeof in.sin_addr);
    end.port = in.sin_port;
    return end;
  }
  if (s.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &s, sizeof in6);
    std::memcpy(end.address.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
    end.port = in6.sin6_port;
    return end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> loopback_peer_owner(int connected_fd) {
  sockaddr_storage mine{};
  sockaddr_storage theirs{};
  socklen_t mine_size = sizeof mine;
  socklen_t theirs_size = sizeof theirs;
  if (::getsockname(connected_fd, reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0 ||
      ::getpeername(connected_fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0)
    return std::nullopt;
  auto local = end_of(mine);
  auto peer = end_of(theirs);
  if (!local || !peer || local->family != peer->family) return std::nullopt;

  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::nullopt;
  // The one socket the id names, in whatever state.
  TcpDiagRequest ask = tcp_diag_request(peer->family, ~0U, 0);
  // The peer's socket: its own end is the peer's address, its other end ours.
  ask.request.id.idiag_sport = peer->port;
  ask.request.id.idiag_dport = local->port;
  std::memcpy(ask.request.id.idiag_src, peer->address.data(), sizeof ask.request.id.idiag_src);
  std::memcpy(ask.request.id.idiag_dst, local->address.data(), sizeof ask.request.id.idiag_dst);
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (!send_to_kernel(fd.get(), ask)) return std::nullopt;

  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  ssize_t got = 0;
  do {
    got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
  nlmsghdr header{};
  std::memcpy(&header, buffer.data(), sizeof header);
  // A refusal (NLMSG_ERROR: no such socket, no diagnostics for the family) tells nothing.
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len > static_cast<std::size_t>(got) ||
      header.nlmsg_len < NLMSG_HDRLEN + sizeof(inet_diag_msg))
    return std::nullopt;
  inet_diag_msg socket{};
  std::memcpy(&socket, buffer.data() + NLMSG_HDRLEN, sizeof socket);
  // The kernel matched by the four values; the answer names them again.
  if (socket.id.idiag_sport != peer->port || socket.id.idiag_dport != local->port) return std::nullopt;
  return socket.idiag_uid;
}

bool is_own_or_root(std::uint32_t uid) { return uid == 0 || uid == static_cast<std::uint32_t>(::geteuid()); }

}  // namespace ombrelith::platform
