// Start-up timing marks.
#include "shell/startup_trace.hpp"

#include <glib.h>

#include <cstdlib>

#include "core/log.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/webkit_ptr.hpp"

namespace ombrelith::shell::startup_trace {
namespace {

constexpr const char* kHandler = "ombrelithStartupTrace";

constexpr const char* kProbe = R"JS(addEventListener("load", () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.webkit.messageHandlers.ombrelithStartupTrace.postMessage(String(performance.timeOrigin + performance.now()));
  }));
}, { once: true });
)JS";

double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

void print(std::string_view stage, double ms) { log::info("Shell", "startup {} {:.1f}", stage, ms); }

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  print("page-first-frame", std::strtod(text.get(), nullptr));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("load-committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("load-finished");
}

}  // namespace

bool enabled() {
  static const bool on = [] {
    const char* v = std::getenv("OMBRELITH_STARTUP_TRACE");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
  }();
  return on;
}

void mark(std::string_view stage) {
  if (enabled()) print(stage, now_ms());
}

void install(WebKitUserContentManager* manager) {
  if (!enabled()) return;
  UserScriptPtr script(webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  connect(manager, (std::string("script-message-received::") + kHandler).c_str(), on_probe, nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

void watch(WebKitWebView* view) {
  if (enabled()) connect(view, "load-changed", on_load_changed, nullptr);
}

}  // namespace ombrelith::shell::startup_trace
