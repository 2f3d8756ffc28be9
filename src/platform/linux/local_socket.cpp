// Unix-domain stream sockets on Linux.
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace ombrelith::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxAnswer = 256;

std::string os_text(int error) { return std::system_category().message(error); }

// The address of the socket at `path`. A path longer than an address holds is reached through its
// folder, opened into `folder`, which must stay open while the address is used.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;
};

Result<SocketAddress> socket_address(const std::filesystem::path& path) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::string name = path.string();
  if (name.size() >= sizeof(result.address.sun_path)) {
    result.folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.folder.valid())
      return fail(fmt::format("cannot open {}: {}", path.parent_path().string(), os_text(errno)));
    name = fmt::format("/proc/self/fd/{}/{}", result.folder.get(), path.filename().string());
    if (name.size() >= sizeof(result.address.sun_path))
      return fail(fmt::format("the socket name {} is too long", path.filename().string()));
  }
  std::memcpy(result.address.sun_path, name.data(), name.size());
  return result;
}

// A new non-blocking socket that `attach` (bind or connect) ties to `path`; `failure` says what
// failed otherwise.
using Attach = int (*)(int, const sockaddr*, socklen_t);
Result<UniqueFd> socket_at(const std::filesystem::path& path, Attach attach, std::string_view failure) {
  auto address = socket_address(path);
  if (!address) return fail(std::move(address.error()));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(fmt::format("cannot make a socket: {}", os_text(errno)));
  if (attach(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof(sockaddr_un)) != 0)
    return fail(fmt::format("{} {}: {}", failure, path.string(), os_text(errno)));
  return fd;
}

// Waits until `fd` is ready for `events` or `deadline` passes; whether it is ready.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Result<UniqueFd> listen_local_socket(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return fail(fmt::format("{} is in the way: it is not a socket", path.string()));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("cannot remove the old socket {}: {}", path.string(), os_text(errno)));
  } else if (errno != ENOENT) {
    return fail(fmt::format("cannot examine {}: {}", path.string(), os_text(errno)));
  }
  auto fd = socket_at(path, ::bind, "cannot listen at");
  if (!fd) return fd;
  // Connecting takes write permission on the socket: the owner's alone, whatever the process's mask.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd->get(), 8) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fail(fmt::format("cannot listen at {}: {}", path.string(), os_text(error)));
  }
  return fd;
}

Result<std::string> ask_local_socket(const std::filesystem::path& path, std::string_view request,
                                     std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // A Unix socket connects at once, or fails with EAGAIN while the listener's queue is full.
  auto connected = socket_at(path, ::connect, "cannot connect to");
  if (!connected) return fail(std::move(connected.error()));
  UniqueFd fd = std::move(*connected);
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return fail(fmt::format("cannot tell who listens at {}: {}", path.string(), os_text(errno)));
  if (peer.uid != ::getuid())
    return fail(fmt::format("{} is served by another user (uid {})", path.string(), peer.uid));

  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_ready(fd.get(), POLLOUT, deadline)) return fail("the request could not be sent in time");
    } else {
      return fail(fmt::format("cannot send the request: {}", os_text(errno)));
    }
  }

  std::string answer;
  std::array<char, kMaxAnswer> buffer{};
  while (answer.size() < kMaxAnswer && answer.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd.get(), buffer.data(), kMaxAnswer - answer.size(), 0);
    if (n > 0) {
      answer.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;  // the other side closed
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      if (!wait_ready(fd.get(), POLLIN, deadline)) return fail("no answer in time");
    } else {
      return fail(fmt::format("cannot read the answer: {}", os_text(errno)));
    }
  }
  if (auto end = answer.find('\n'); end != std::string::npos) answer.resize(end + 1);
  return answer;
}

}  // namespace ombrelith::platform
