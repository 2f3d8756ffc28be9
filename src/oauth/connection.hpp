// One connection to the callback listener, from accept to close: it owns its descriptor, reads the
// request head up to its limits, writes the one answer, then reads and drops what the client still
// sends until the client closes or the deadline passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace ombrelith::oauth {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  enum class State {
    Reading,     // the request head is arriving
    Queued,      // the head is read; the request waits for the flow's handler
    Exchanging,  // the flow's handler runs for it (off the loop's thread)
    Writing,     // the answer is being written
    Draining,    // the answer is written; what the client still sends is dropped
    Closed,
  };

  // A connection accepted at `now`, which has until `deadline` after it to be answered.
  Connection(platform::UniqueFd fd, std::uint64_t id, Clock::time_point now, std::chrono::milliseconds deadline);

  int fd() const { return fd_.get(); }
  std::uint64_t id() const { return id_; }
  State state() const { return state_; }
  Clock::time_point accepted() const { return accepted_; }
  // Whether the connection has waited past its deadline. One whose handler runs has none: the
  // handler's own time limits bound it.
  bool expired(Clock::time_point now) const { return state_ != State::Exchanging && now >= deadline_; }
  Clock::time_point deadline() const { return deadline_; }
  // What the loop waits for on it: POLLIN, POLLOUT, or nothing while it waits for the handler.
  short poll_events() const;

  // Reads what has arrived, up to the head limit; then where the head ends, as find_head_end says
  // (0 also when the client closed its side before the head was whole, which closes it).
  std::optional<std::size_t> read_head();
  std::string_view received() const { return received_; }

  void queue() { state_ = State::Queued; }
  void exchange() { state_ = State::Exchanging; }

  // Writes the whole answer (as far as the socket takes it now; the rest when it is writable).
  void answer(std::string text);
  // Goes on with what poll reported: reads, writes or drops.
  void write_more();
  void drain();
  void close();

 private:
  platform::UniqueFd fd_;
  std::uint64_t id_;
  State state_ = State::Reading;
  Clock::time_point accepted_;
  Clock::time_point deadline_;
  std::string received_;
  std::string out_;
  std::size_t written_ = 0;
};

}  // namespace ombrelith::oauth
