// The trust rule on POSIX file ownership and modes.
#include "platform/trust.hpp"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/linux/socket_diag.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::platform {
namespace {

std::optional<std::string> judge(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return std::nullopt;
}

std::string os_text(int error) { return std::system_category().message(error); }

}  // namespace

std::optional<std::string> untrusted_reason(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_text(errno);
  return judge(st);
}

Result<std::string> read_trusted_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fail(os_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (auto why = judge(st)) return fail(std::move(*why));
  std::filesystem::path folder = path.parent_path();
  if (auto why = untrusted_reason(folder.empty() ? std::filesystem::path(".") : folder))
    return fail("its folder is " + *why);
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return fail("larger than the limit");

  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_text(errno));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail("larger than the limit");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

// The bytes of an address as /proc/net/tcp{,6} print it: 32-bit words in the machine's byte
// order, each as eight hex digits.
std::optional<std::vector<std::uint8_t>> table_address(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    std::uint32_t word = 0;
    for (char c : hex.substr(at, 8)) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
      if (digit < 0) return std::nullopt;
      word = word * 16 + static_cast<std::uint32_t>(digit);
    }
    std::array<std::uint8_t, 4> raw{};
    std::memcpy(raw.data(), &word, sizeof word);
    bytes.insert(bytes.end(), raw.begin(), raw.end());
  }
  return bytes;
}

// A port as the tables print it: four upper-case hex digits.
std::string table_port(std::uint16_t port) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, port = static_cast<std::uint16_t>(port >> 4))
    out[static_cast<std::size_t>(i)] = kHex[port & 0xF];
  return out;
}

// Whether a connection to localhost (127.0.0.1 or ::1) can reach a socket bound to this address.
bool reached_from_localhost(const std::vector<std::uint8_t>& a) {
  auto v4 = [](const std::uint8_t* b) { return b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0); };
  if (a.size() == 4) return v4(a.data());
  bool zero_head = std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; });
  if (zero_head && a[10] == 0xFF && a[11] == 0xFF) return v4(a.data() + 12);  // ::ffff:a.b.c.d
  bool zero_body = zero_head && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0;
  return zero_body && (a[15] == 0 || a[15] == 1);  // :: or ::1
}

// One family's listening TCP sockets on `port` from a socket-diagnostics dump, added to `found`.
// False when the kernel refused or answered out of form: the caller reads the tables instead.
bool add_diagnosed_listeners(int fd, int family, std::uint16_t port, std::vector<ListeningSocket>& found) {
  if (!send_to_kernel(fd, tcp_diag_request(family, 1U << TCP_LISTEN, NLM_F_DUMP))) return false;
  alignas(nlmsghdr) std::array<char, 32768> buffer{};
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // One or more messages, each a header and its body, each starting at an aligned offset.
    const auto total = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= total;) {
      nlmsghdr header{};
      std::memcpy(&header, buffer.data() + at, sizeof header);
      if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > total) return false;
      const char* body = buffer.data() + at + NLMSG_HDRLEN;
      const std::size_t body_size = header.nlmsg_len - NLMSG_HDRLEN;
      at += NLMSG_ALIGN(header.nlmsg_len);
      if (header.nlmsg_type == NLMSG_DONE) return true;
      if (header.nlmsg_type == NLMSG_ERROR) {
        // Without IPv6 there is nothing more to list; any other refusal leaves it to the tables.
        nlmsgerr error{};
        if (body_size >= sizeof error) std::memcpy(&error, body, sizeof error);
        return family == AF_INET6 && (error.error == -EAFNOSUPPORT || error.error == -ENOENT);
      }
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || body_size < sizeof(inet_diag_msg)) continue;
      inet_diag_msg socket{};
      std::memcpy(&socket, body, sizeof socket);
      if (ntohs(socket.id.idiag_sport) != port) continue;
      std::vector<std::uint8_t> address(family == AF_INET ? 4 : 16);
      std::memcpy(address.data(), socket.id.idiag_src, address.size());  // network byte order
      if (reached_from_localhost(address)) found.push_back({socket.idiag_uid, socket.idiag_inode});
    }
  }
}

// The kernel's socket diagnostics (netlink), asked for listening TCP sockets only: the kernel then
// walks its table of listeners alone, however many connections the machine holds, where the tables
// under /proc/net/ print every socket. Nothing when the interface is not there (an older or
// restricted kernel): the caller reads the tables instead.
std::optional<std::vector<ListeningSocket>> diagnosed_listeners(std::uint16_t port) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::nullopt;
  std::vector<ListeningSocket> found;
  for (int family : {AF_INET, AF_INET6})
    if (!add_diagnosed_listeners(fd.get(), family, port, found)) return std::nullopt;
  return found;
}

}  // namespace

Result<std::vector<ListeningSocket>> localhost_listeners(std::uint16_t port) {
  if (auto found = diagnosed_listeners(port)) return std::move(*found);
  return localhost_listeners_from_tables(port);
}

Result<std::vector<ListeningSocket>> localhost_listeners_from_tables(std::uint16_t port) {
  constexpr std::string_view kListening = "0A";
  const std::string wanted_port = table_port(port);
  std::vector<ListeningSocket> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) {
      // Without IPv6 there is no second table; the first always exists.
      if (std::string_view(table).ends_with("6") && errno == ENOENT) continue;
      return fail(std::string(table) + ": " + os_text(errno));
    }
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      unsigned long uid = 0;
      unsigned long timeout = 0;
      unsigned long long inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
      if (state != kListening) continue;
      auto colon = local.find(':');
      if (colon == std::string::npos || local.substr(colon + 1) != wanted_port) continue;
      auto address = table_address(std::string_view(local).substr(0, colon));
      if (!address || !reached_from_localhost(*address)) continue;
      if (!(fields >> timeout >> inode)) inode = 0;
      found.push_back({static_cast<std::uint32_t>(uid), static_cast<std::uint64_t>(inode)});
    }
  }
  return found;
}

std::optional<std::string> untrusted_port_reason(std::uint16_t port) {
  auto listeners = localhost_listeners(port);
  if (!listeners) return listeners.error();
  const auto self = static_cast<std::uint32_t>(::geteuid());
  for (const auto& socket : *listeners)
    if (socket.uid != self && socket.uid != 0) return "held by another user (uid " + std::to_string(socket.uid) + ")";
  return std::nullopt;
}

}  // namespace ombrelith::platform
