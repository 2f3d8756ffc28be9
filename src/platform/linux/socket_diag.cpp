// Socket-diagnostics requests.
#include "platform/linux/socket_diag.hpp"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ombrelith::platform {

TcpDiagRequest tcp_diag_request(int family, std::uint32_t states, std::uint16_t flags) {
  TcpDiagRequest ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  ask.request.sdiag_family = static_cast<std::uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = states;
  return ask;
}

bool send_to_kernel(int fd, const TcpDiagRequest& request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
}

}  // namespace ombrelith::platform
