// The async runtime: blocking tasks never wait for one another below the cap, a one-thread pool
// keeps arrival order, and idle workers retire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/worker_pool.hpp"
#include "support/poll.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;

namespace {

// Holds every task until `count` of them run at the same time (or a time limit passes).
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool arrive_and_wait(int count) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    return changed.wait_for(lock, 10s, [&] { return arrived >= count; });
  }
};

}  // namespace

TEST(WorkerPool, BlockingTasksAllRunAtOnceUpToTheCap) {
  constexpr int kTasks = 12;
  Rendezvous meeting;
  std::atomic<int> met{0};
  {
    runtime::WorkerPool pool(64);
    for (int i = 0; i < kTasks; ++i)
      pool.post([&] {
        if (meeting.arrive_and_wait(kTasks)) ++met;
      });
  }
  EXPECT_EQ(met, kTasks) << "some tasks waited for a free worker";
}

TEST(WorkerPool, OneThreadRunsTasksInArrivalOrder) {
  std::vector<int> order;
  {
    runtime::WorkerPool pool(1, 5ms);  // retiring between tasks must not break the order
    for (int i = 0; i < 50; ++i) {
      pool.post([&order, i] { order.push_back(i); });
      if (i % 10 == 0) std::this_thread::sleep_for(20ms);
      EXPECT_LE(pool.thread_count(), 1u);
    }
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

TEST(WorkerPool, IdleWorkersRetireAndNewOnesComeOnDemand) {
  runtime::WorkerPool pool(8, 50ms);
  Rendezvous meeting;
  for (int i = 0; i < 4; ++i) pool.post([&] { meeting.arrive_and_wait(4); });
  EXPECT_TRUE(test::eventually([&] { return pool.thread_count() == 0; }, 5s));
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(test::eventually([&] { return ran.load(); }, 5s));
}
