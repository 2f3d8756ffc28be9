// Running work on the window's event-loop thread from any thread.
#pragma once

#include <functional>

namespace ombrelith::shell {

// Queues `task` to run on the GTK thread (the default main context). Safe from any thread; when
// called on the GTK thread itself the task runs at once.
void run_on_main_thread(std::move_only_function<void()> task);

// Whether the caller is the GTK thread.
bool on_main_thread();

}  // namespace ombrelith::shell
