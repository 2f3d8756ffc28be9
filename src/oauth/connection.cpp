// A listener connection's reading, writing and draining on its non-blocking socket.
#include "oauth/connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "oauth/request_head.hpp"

namespace ombrelith::oauth {
namespace {

// What an answered connection still sends (a body we refused, the rest of a long head) is read and
// dropped until the client closes or the deadline passes, so that closing it does not reset the
// connection before the client has read the answer; at most this much per turn of the loop.
constexpr std::size_t kDrainPerTurn = std::size_t{64} * 1024;

}  // namespace

Connection::Connection(platform::UniqueFd fd, std::uint64_t id, Clock::time_point now,
                       std::chrono::milliseconds deadline)
    : fd_(std::move(fd)), id_(id), accepted_(now), deadline_(now + deadline) {}

short Connection::poll_events() const {
  switch (state_) {
    case State::Reading:
    case State::Draining:
      return POLLIN;
    case State::Writing:
      return POLLOUT;
    case State::Queued:
    case State::Exchanging:
    case State::Closed:
      break;
  }
  return 0;
}

std::optional<std::size_t> Connection::read_head() {
  char chunk[4096];
  while (received_.size() <= kMaxHeadBytes) {
    std::size_t room = std::min(sizeof chunk, kMaxHeadBytes + 1 - received_.size());
    ssize_t n = ::recv(fd_.get(), chunk, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // The client has closed its side: a whole head is still answered (the answer can go out),
      // anything less is dropped.
      auto end = find_head_end(received_);
      if (end && *end > 0) return end;
      close();
      return 0;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  return find_head_end(received_);
}

void Connection::answer(std::string text) {
  received_.clear();
  received_.shrink_to_fit();
  out_ = std::move(text);
  written_ = 0;
  state_ = State::Writing;
  write_more();
}

void Connection::write_more() {
  while (written_ < out_.size()) {
    ssize_t n = ::send(fd_.get(), out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the browser went away: nothing to do about it
      close();
      return;
    }
    written_ += static_cast<std::size_t>(n);
  }
  ::shutdown(fd_.get(), SHUT_WR);
  out_.clear();
  out_.shrink_to_fit();
  state_ = State::Draining;
}

void Connection::drain() {
  char scratch[4096];
  for (std::size_t turn = 0; turn < kDrainPerTurn; turn += sizeof scratch) {
    ssize_t n = ::recv(fd_.get(), scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close();
      return;
    }
  }
}

void Connection::close() {
  fd_.reset();
  state_ = State::Closed;
}

}  // namespace ombrelith::oauth
