// Requests to the kernel's socket diagnostics (NETLINK_SOCK_DIAG) for TCP sockets, as the port's
// listeners (trust.cpp) and a connection's peer (peer_owner.cpp) are looked up.
#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstdint>

namespace ombrelith::platform {

struct TcpDiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// A request for the TCP sockets of `family` in `states` (a bit per TCP state); `flags` are the
// netlink flags after NLM_F_REQUEST (NLM_F_DUMP for every such socket, none for the one `id` names).
TcpDiagRequest tcp_diag_request(int family, std::uint32_t states, std::uint16_t flags);

// Sends the request to the kernel on the diagnostics socket `fd`; false when it cannot be sent.
bool send_to_kernel(int fd, const TcpDiagRequest& request);

}  // namespace ombrelith::platform
