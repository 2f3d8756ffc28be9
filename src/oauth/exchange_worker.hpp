// The thread on which the callback listener's flow handlers run (the code exchange, the user
// lookup, the store writes), so that the poll loop keeps serving every other connection meanwhile.
// It runs one call at a time and starts each at least `spacing` after the one before: however many
// callbacks arrive, the outside hosts see at most one exchange in flight and a few per second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "oauth/request_head.hpp"

namespace ombrelith::oauth {

class ExchangeWorker {
 public:
  using Clock = std::chrono::steady_clock;

  // The handler's part runs on the worker; `deliver` gets its answer there too, once the worker is
  // free again (so that a loop woken by it may start the next call at once).
  struct Call {
    std::function<CallbackAnswer()> run;
    std::function<void(CallbackAnswer)> deliver;
  };

  explicit ExchangeWorker(std::chrono::milliseconds spacing);
  ~ExchangeWorker();  // waits for the call that runs; one not yet started is dropped
  ExchangeWorker(const ExchangeWorker&) = delete;
  ExchangeWorker& operator=(const ExchangeWorker&) = delete;

  // When the next call may start: nothing while one runs.
  std::optional<Clock::time_point> ready_at() const;
  // Starts `call` when one may start at `now`; false (and nothing runs) otherwise.
  bool try_start(Call call, Clock::time_point now);

 private:
  void work();

  const std::chrono::milliseconds spacing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Call> call_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Clock::time_point> last_start_;
  std::thread thread_;
};

}  // namespace ombrelith::oauth
