// Start-up and the event loop.
#include "shell/launch.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/agent.hpp"
#include "core/env_file.hpp"
#include "platform/environment.hpp"
#include "shell/app_context.hpp"
#include "shell/page_bridge.hpp"
#include "shell/startup_trace.hpp"

namespace ombrelith::shell {
namespace {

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
}

[[noreturn]] void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

void launch(int argc, char** argv) {
  startup_trace::mark("main");
  env_file::load_startup_files();
  run(parse_options(argc, argv));
}

void run(const ShellOptions& options) {
  // The managed agent state: created before any thread that could use it, never destroyed.
  auto* slot = new agent::AgentSlot();

  AppContext* context = new AppContext(context_builder_thread());

  prepare_web_engine_environment(options);
  g_set_prgname(context->identifier.c_str());
  g_set_application_name(context->product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    exit_now(101);
  }

  startup_trace::mark("gtk-ready");
  auto* bridge = new PageBridge(*slot);
  open_main_window(*context, *bridge, options);
  startup_trace::mark("event-loop");
  gtk_main();
  finish_website_data_writes();

  // Closing the window ends the process: no clean-up of the agent, its threads or child processes.
  exit_now(0);
}

}  // namespace ombrelith::shell
