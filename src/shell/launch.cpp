// Start-up and the event loop.
#include "shell/launch.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "capture/screenshot.hpp"
#include "commands/app_state.hpp"
#include "platform/env_files.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "runtime/worker_pool.hpp"
#include "shell/app_context.hpp"
#include "shell/page_bridge.hpp"
#include "shell/process_exit.hpp"
#include "shell/single_instance.hpp"
#include "shell/startup_trace.hpp"
#include "store/location.hpp"

namespace ombrelith::shell {
namespace {

constexpr std::size_t kMaxAsyncWorkers = 64;
constexpr std::chrono::seconds kSyncGraceOnClose{5};

// Everything that lives as long as the process, made once before the window opens: the agent's
// state, the page bridge (with its command thread), the async runtime and the window. Never
// destroyed, but declared in the order they would have to go in reverse: the window (whose handlers
// reach the bridge), then the async runtime (whose commands reach the bridge and the state), then
// the bridge, then the state.
struct Application {
  commands::AppState state;
  PageBridge bridge{state, async_pool};  // keeps a reference to the runtime declared below
  // Workers on demand: every asynchronous command starts at once, however many others block.
  runtime::WorkerPool async_pool{kMaxAsyncWorkers};
  MainWindow window;
};

ShellOptions parse_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  return options;
}

// The web engine's process-wide settings, made before any of its objects exists.
void prepare_web_engine_environment(const ShellOptions& options) {
  // WebKit opens a remote-inspector port whenever this is set; only WebKitWebDriver needs it.
  if (!options.automation) {
    platform::unset_env("WEBKIT_INSPECTOR_SERVER");
    platform::unset_env("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // The page is a small form: the DMA-BUF renderer's GL set-up only costs start-up time and memory.
  // A value set by the user wins.
  platform::set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/false);
  // For the same reason GTK skips its OpenGL probe (the view paints without acceleration, so this
  // process never draws with GL): loading the GL driver took about 60 ms of GTK's start-up, most of
  // the time to the first frame beyond the bare engine's. A value set by the user wins.
  platform::set_env("GDK_GL", "disable", /*overwrite=*/false);
}

}  // namespace

void launch(int argc, char** argv) {
  startup_trace::mark("main");
  platform::limit_allocator_arenas();  // before any thread
  platform::load_startup_env_files();
  // Before the web context exists: its processes inherit the environment.
  platform::hold_secret_variables();
  run(parse_options(argc, argv));
}

void run(const ShellOptions& options) {
  // Everything the agent and the web engine's processes write (the store, local storage, caches) is
  // owner-only; downloads get the user's usual mode back when they finish.
  unsigned user_file_mode = platform::restrict_new_file_modes();
  AppContext* context = new AppContext(context_builder_thread());

  prepare_web_engine_environment(options);
  g_set_prgname(context->identifier.c_str());
  g_set_application_name(context->product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    exit_with_error("error while running the application: cannot open the display");
  }

  startup_trace::mark("gtk-ready");
  // One agent per store: when an agent runs on this store already, this start brings its window to
  // the front and ends here, before it makes anything. The lock is held until the process ends.
  auto* instance = new StoreInstance(claim_store(store::agent_store_path()));
  // Screenshots that an earlier run could not delete (it ended during a capture) go before any
  // capture of this run can start; an agent that runs already keeps its own.
  capture::remove_left_over_captures();
  // Created before any thread that could use it, never destroyed.
  auto* app = new Application();
  app->window.downloads.file_mode = user_file_mode;
  open_main_window(app->window, *context, app->bridge, options);
  serve_present_requests(*instance, GTK_WINDOW(app->window.window));
  startup_trace::mark("event-loop");
  gtk_main();
  finish_website_data_writes(app->window);

  // Closing the window ends the process: no clean-up of the agent, its threads or child processes.
  // A cloud sync under way gets a few seconds to hear the backend's answer; one that takes longer
  // is asked about at the next start, since its upload is held in the store.
  (void)app->state.cloud_sync.wait_for_runs(kSyncGraceOnClose);
  exit_now(0);
}

}  // namespace ombrelith::shell
