// Hand-off to the GTK thread through the default main context.
#include "shell/main_thread.hpp"

#include <glib.h>

namespace ombrelith::shell {
namespace {

using MainTask = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
  try {
    (*static_cast<MainTask*>(data))();
  } catch (...) {
    // A task reports its own failures; nothing may unwind into the main loop.
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<MainTask*>(data); }

}  // namespace

void run_on_main_thread(std::move_only_function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new MainTask(std::move(task)), free_task);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace ombrelith::shell
