// The async runtime: worker threads made on demand, up to a cap, that run tasks in arrival order.
// Tasks may block (a capture waits minutes on the model), so a task never waits for a free worker
// while the cap allows another; a worker that has been idle for a while retires, and hands the
// allocator's free memory back to the system as it goes. A task that throws is caught and reported
// through its completion, never taking a worker down.
//
// With a cap of one the pool is a single serial thread: tasks run one at a time, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrelith::runtime {

class WorkerPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdleLimit = std::chrono::seconds(60);

  explicit WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_limit = kDefaultIdleLimit);
  ~WorkerPool();  // finishes the queued tasks, then joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks are move-only: what a task owns (a pending reply, say) has one owner at a time.
  using Task = std::move_only_function<void()>;

  void post(Task task);

  // The workers alive now (running a task or waiting for one).
  std::size_t thread_count() const;

 private:
  void work();
  void join_retired(std::vector<std::thread> retired);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;  // ended on their own, still to be joined
};

}  // namespace ombrelith::runtime
