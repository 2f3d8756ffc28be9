// Worker pool.
#include "runtime/worker_pool.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

namespace ombrelith::runtime {
namespace {

// A worker retires after a quiet spell, typically the end of a burst of tasks: the memory those
// tasks freed goes back to the system instead of staying resident in the allocator's free lists.
void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), idle_limit_(idle_limit) {}

WorkerPool::~WorkerPool() {
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) {
        retired.swap(retired_);
        break;
      }
      threads.swap(threads_);
    }
    // A worker that retires meanwhile moves itself from threads_ to retired_, so join outside the lock.
    for (auto& [id, t] : threads) t.join();
    threads.clear();
  }
  join_retired(std::move(retired));
}

void WorkerPool::post(Task task) {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task beyond the idle workers gets a worker of its own while the cap allows.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      std::thread t([this] { work(); });
      auto id = t.get_id();
      threads_.emplace(id, std::move(t));
    }
    retired.swap(retired_);
  }
  ready_.notify_one();
  join_retired(std::move(retired));
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::join_retired(std::vector<std::thread> retired) {
  for (auto& t : retired) t.join();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = ready_.wait_for(lock, idle_limit_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Tasks report their own failures; nothing may escape into the worker.
      }
      task = nullptr;  // released outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) return;
    if (!woken) {
      // Idle too long: retire. The thread object goes to the joining list; joining happens on the
      // next post or at destruction, after this function has returned.
      auto self = threads_.extract(std::this_thread::get_id());
      if (!self.empty()) retired_.push_back(std::move(self.mapped()));
      lock.unlock();
      release_free_memory();
      return;
    }
  }
}

}  // namespace ombrelith::runtime
