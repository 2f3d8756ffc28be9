// Waiting for a condition in tests: polls instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace ombrelith::test {

// True as soon as `pred` holds; false when it still does not after `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ombrelith::test
