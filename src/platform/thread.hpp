// Threads with an explicit stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace ombrelith::platform {

// Runs `body` on a new thread named `name` with a stack of `stack_bytes`, and waits for it to end.
// Fails with the system's error text when the thread cannot be created.
Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace ombrelith::platform
