// The exchange worker's thread, made at the first call and kept for the next ones.
#include "oauth/exchange_worker.hpp"

#include <exception>
#include <utility>

namespace ombrelith::oauth {

ExchangeWorker::ExchangeWorker(std::chrono::milliseconds spacing) : spacing_(spacing) {}

ExchangeWorker::~ExchangeWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<ExchangeWorker::Clock::time_point> ExchangeWorker::ready_at() const {
  std::lock_guard lock(mutex_);
  if (busy_) return std::nullopt;
  if (!last_start_) return Clock::time_point::min();
  return *last_start_ + spacing_;
}

bool ExchangeWorker::try_start(Call call, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (busy_ || stop_ || (last_start_ && now < *last_start_ + spacing_)) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { work(); });
      } catch (const std::exception&) {
        return false;  // no thread now: the call stays queued and is tried again
      }
    }
    busy_ = true;
    last_start_ = now;
    call_ = std::move(call);
  }
  wake_.notify_all();
  return true;
}

void ExchangeWorker::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || call_.has_value(); });
    std::optional<Call> call = std::exchange(call_, std::nullopt);
    if (stop_ || !call) return;  // a call handed over just before the end is not started
    lock.unlock();
    CallbackAnswer answer;
    try {
      answer = call->run();
    } catch (const std::exception&) {
      answer = CallbackAnswer::none();  // the request is left unanswered: an empty 500
    }
    lock.lock();
    busy_ = false;
    lock.unlock();
    call->deliver(std::move(answer));
    lock.lock();
  }
}

}  // namespace ombrelith::oauth
