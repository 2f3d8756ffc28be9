// Window and web view set-up.
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/trust.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/downloads.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/navigation.hpp"
#include "shell/page_bridge.hpp"
#include "shell/startup_trace.hpp"
#include "shell/webkit_ptr.hpp"

namespace ombrelith::shell {
namespace {

// Local storage and the other website data persist under the data folder; the cache under the
// cache folder.
// The agent's data folder (the store's too) is made owner-only first: local storage holds the team
// code, and the engine would otherwise create the folders with the default modes.
WebKitWebsiteDataManager* make_data_manager() {
  auto data_root = platform::local_app_data_dir();
  std::filesystem::path data = data_root ? *data_root / "Ombrelith" / "webview" : std::filesystem::path("webview");
  if (data_root &&
      !(platform::make_private_directory(*data_root / "Ombrelith") && platform::make_private_directory(data)))
    log::info("Shell", "Could not make the data folder {} owner-only", data.parent_path().string());
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "Ombrelith" / "webview";
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

WebKitSettings* make_settings(const ShellOptions& options) {
  WebKitSettings* settings = webkit_settings_new();
  // Under WebDriver the page's console goes to standard output, next to the agent's own lines.
  if (options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A form-like page: software rendering is enough and starts faster with less memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Features the page never uses.
  g_object_set(settings, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-media-stream",
               FALSE, "enable-mediasource", FALSE, "enable-encrypted-media", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE, nullptr);
  return settings;
}

// The names in `folder` other than `keep`, sorted; the system's text when it cannot be listed.
Result<std::vector<std::string>> names_besides(const std::filesystem::path& folder, const std::string& keep) {
  std::error_code ec;
  std::vector<std::string> others;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != keep) others.push_back(std::move(name));
  }
  if (ec) return fail(ec.message());
  std::sort(others.begin(), others.end());
  return others;
}

// The bridge's web-process module comes only from the agent's own folder, next to its executable,
// and only when that folder and the module pass the trust rule for code the agent loads and the
// folder holds nothing but the module: the web engine loads every module in the folder. The
// folder is listed after its trust check, so no one but its owner (the user or root) can add to it
// afterwards. Without the module the page runs but cannot call commands: each call fails with the
// channel's message.
void load_bridge_extension(WebKitWebContext* context) {
  constexpr const char* kConsequence = "the page's commands cannot reach the agent";
  auto executable = platform::current_executable();
  if (!executable) {
    log::info("Shell", "The agent's own folder is unknown: {}", kConsequence);
    return;
  }
  std::filesystem::path folder = executable->parent_path() / kBridgeExtensionFolder;
  std::filesystem::path module = folder / kBridgeExtensionFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(module, ec)) {
    log::info("Shell", "The page bridge module {} is missing: {}", module.string(), kConsequence);
    return;
  }
  for (const auto& path : {folder, module}) {
    if (auto why = platform::untrusted_reason(path)) {
      log::info("Shell", "The page bridge module is not loaded: {} is {}; {}", path.string(), *why, kConsequence);
      return;
    }
  }
  auto others = names_besides(folder, kBridgeExtensionFile);
  if (!others) {
    log::info("Shell", "The page bridge module is not loaded: {} cannot be listed ({}); {}", folder.string(),
              others.error(), kConsequence);
    return;
  }
  if (!others->empty()) {
    std::string names;
    for (const auto& name : *others) names += (names.empty() ? "" : ", ") + name;
    log::info("Shell", "The page bridge module is not loaded: {} holds more than the module: {}; {}", folder.string(),
              names, kConsequence);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, PageBridge* bridge) {
  return bridge->handle_message(message);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, MainWindow* main) { return main->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, MainWindow* main) {
  ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), main->context->automation_name.c_str());
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  connect(session, "create-web-view", on_automation_create_web_view, main);
}

void on_view_close(WebKitWebView*, MainWindow* main) {
  if (main->window != nullptr) gtk_widget_destroy(main->window);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    log::info("Shell", "The page failed to load ({}): {}", uri != nullptr ? uri : "", error->message);
  return FALSE;
}

// The page and everything it ran (the capture timer among them) went with its web process: load
// it afresh, telling it why, so that it can say that monitoring stopped. A page that keeps losing its
// process is not reloaded more than a few times a minute.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, MainWindow* main) {
  bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  log::info("Shell", "The page's web process ended ({})", crashed ? "crashed" : "exceeded its memory limit");
  if (!main->page_restarts.allow(std::chrono::steady_clock::now())) {
    log::info("Shell", "The page's web process ended too often: not reloading it");
    return;
  }
  std::string url = main->context->window.url + (crashed ? "?restarted=crashed" : "?restarted=memory");
  webkit_web_view_load_uri(view, url.c_str());
}

void on_window_destroyed(GtkWidget*, gpointer) { gtk_main_quit(); }

gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer) {
  startup_trace::mark("window-mapped");
  return FALSE;
}

}  // namespace

void open_main_window(MainWindow& main, const AppContext& context, PageBridge& bridge, const ShellOptions& options) {
  main.context = &context;

  main.data_manager = adopt(make_data_manager());
  // The view keeps its context.
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(main.data_manager.get()));
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(web_context.get(), FALSE);
  register_asset_scheme(web_context.get());
  load_bridge_extension(web_context.get());
  attach_download_handling(web_context.get(), main.downloads);
  // The page learns how each download it started ended, and may announce one it builds itself.
  main.downloads.on_done = [&bridge](const std::string& url, const Result<std::filesystem::path>& saved) {
    json::Json payload{{"url", url},
                       {"path", saved ? json::Json(saved->string()) : json::Json(nullptr)},
                       {"error", saved ? json::Json(nullptr) : json::Json(saved.error())}};
    bridge.emit("download-finished", payload.dump(-1, ' ', false, json::Json::error_handler_t::replace));
  };
  bridge.on_expect_download(
      [&main](std::string_view url) { return expect_page_download(main.downloads.permits, url); });
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    connect(web_context.get(), "automation-started", on_automation_started, &main);
  }

  auto content = adopt(webkit_user_content_manager_new());
  bridge.install(content.get());
  startup_trace::install(content.get());

  auto settings = adopt(make_settings(options));
  main.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                               //
                                           "web-context", web_context.get(),                   //
                                           "user-content-manager", content.get(),              //
                                           "settings", settings.get(),                         //
                                           "is-controlled-by-automation", options.automation,  //
                                           nullptr));
  startup_trace::mark("view-created");
  bridge.set_view(main.view);
  connect(main.view, "user-message-received", on_user_message, &bridge);
  attach_navigation_policy(main.view, main.downloads.permits);
  connect(main.view, "close", on_view_close, &main);
  connect(main.view, "load-failed", on_load_failed, nullptr);
  connect(main.view, "web-process-terminated", on_web_process_terminated, &main);
  startup_trace::watch(main.view);

  const WindowConfig& config = context.window;
  main.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(main.window);
  gtk_widget_set_name(main.window, config.label.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main.view));
  connect(main.window, "destroy", on_window_destroyed, nullptr);
  connect(main.window, "map-event", on_window_mapped, nullptr);

  webkit_web_view_load_uri(main.view, config.url.c_str());
  startup_trace::mark("load-started");
  gtk_widget_show_all(main.window);
  gtk_window_present(window);
}

void finish_website_data_writes(MainWindow& main_window) {
  if (!main_window.data_manager) return;
  struct Wait {
    GMainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
    guint timeout = 0;
    bool answered = false;
  };
  auto wait = std::make_unique<Wait>();
  // Asking the network process for the stored origins queues behind the page's pending writes.
  webkit_website_data_manager_fetch(
      main_window.data_manager.get(), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* wait = static_cast<Wait*>(data);
        GList* items = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        g_list_free_full(items, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        wait->answered = true;
        g_main_loop_quit(wait->loop.get());
      },
      wait.get());
  // Never hang the exit: the answer normally comes within milliseconds.
  wait->timeout = g_timeout_add(
      2000,
      [](gpointer data) {
        auto* wait = static_cast<Wait*>(data);
        wait->timeout = 0;
        g_main_loop_quit(wait->loop.get());
        return G_SOURCE_REMOVE;
      },
      wait.get());
  g_main_loop_run(wait->loop.get());
  if (wait->timeout != 0) g_source_remove(wait->timeout);
  // After a time-out the fetch may still answer into `wait`; the process ends first, so it stays.
  if (!wait->answered) (void)wait.release();
}

}  // namespace ombrelith::shell
