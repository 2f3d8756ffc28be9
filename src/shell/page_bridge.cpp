// Command requests from the page, their answers, and events to the page.
#include "shell/page_bridge.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/dispatch.hpp"
#include "core/constant_time.hpp"
#include "core/log.hpp"
#include "oauth/pkce.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/policy/page_origin.hpp"
#include "shell/webkit_ptr.hpp"

namespace ombrelith::shell {
namespace {

// The one message the shell answers itself rather than passing to the dispatcher.
constexpr std::string_view kExpectDownload = "expect_download";

// The largest command the page may send. The biggest real one carries a screenshot of a few MB.
constexpr std::size_t kMaxCommandBytes = 256u << 20;

// The bridge key: 32 random bytes from OpenSSL's generator, URL-safe base64 (43 characters).
std::string make_key() {
  auto key = oauth::random_token(32);
  if (!key) throw std::runtime_error(key.error());
  return std::move(*key);
}

// The answer as the bridge script reads it: {"ok": result} or {"error": "message"}. A message is a
// JSON string, so any byte of it (a NUL included) survives; invalid UTF-8 is replaced.
std::string envelope(const commands::Reply& result) {
  if (result) return R"({"ok":)" + *result + "}";
  return R"({"error":)" + json::Json(result.error()).dump(-1, ' ', false, json::Json::error_handler_t::replace) + "}";
}

void send_answer(WebKitURISchemeRequest* request, guint status, const commands::Reply& result) {
  answer_request(request, status, envelope(result), "application/json; charset=utf-8", {{"Cache-Control", "no-store"}});
}

// One waiting request, and so one waiting Promise in the page. Created, answered and released on
// the GTK thread only; the object itself may travel through other threads, always with one owner
// (move-only tasks carry it).
class PendingReply {
 public:
  explicit PendingReply(WebKitURISchemeRequest* request) : request_(share(request)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!request_) return;
    // Dropped without an answer: answer and release on the GTK thread.
    auto finish = [request = std::move(request_)] {
      send_answer(request.get(), 200, commands::Reply(fail("the command ended without an answer")));
    };
    if (on_main_thread())
      finish();
    else
      run_on_main_thread(std::move(finish));
  }

  // GTK thread only.
  void answer(const commands::Reply& result) {
    if (!request_) return;
    send_answer(request_.get(), 200, result);
    request_.reset();
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// The request's body, whole; fails when it cannot be read or is too large.
Result<std::string> read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  std::string text;
  if (!body) return text;
  std::array<char, 16 * 1024> chunk;  // filled by the read: not cleared first
  for (;;) {
    GError* raw = nullptr;
    gssize got = g_input_stream_read(body.get(), chunk.data(), chunk.size(), nullptr, &raw);
    GErrorPtr error(raw);
    if (got < 0) return fail(std::string("the command could not be read: ") + error->message);
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > kMaxCommandBytes) return fail("the command is too large");
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

PageBridge::PageBridge(commands::AppState& state, runtime::WorkerPool& async_pool)
    : key_(make_key()),
      app_{state, [this](commands::Task task) { command_thread_.post(std::move(task)); },
           [&async_pool](commands::Task task) { async_pool.post(std::move(task)); },
           [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }} {}

PageBridge::~PageBridge() = default;

void PageBridge::install(WebKitUserContentManager* manager) {
  // Only the embedded page's top frame gets either script; the key exists only in the bridge's own
  // world, which no frame's scripts can enter.
  const gchar* const page_only[] = {"ombrelith://app/*", nullptr};
  auto add_script = [manager, &page_only](const char* source, const char* world) {
    UserScriptPtr script(world != nullptr
                             ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                page_only, nullptr)
                             : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_only, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
  };
  add_script(kBridgeScript, nullptr);
  add_script(bridge_channel_script(key_).c_str(), kBridgeWorld);
}

commands::Reply PageBridge::expect_download(const json::Json& args) {
  const json::Json* url = args.is_object() && args.contains("url") ? &args.at("url") : nullptr;
  if (url == nullptr || !url->is_string())
    return commands::Reply(fail("invalid args `url` for expect_download: expected a string"));
  if (!expect_download_) return commands::Reply(fail("downloads are not available"));
  if (auto accepted = expect_download_(url->get_ref<const std::string&>()); !accepted)
    return commands::Reply(fail(std::move(accepted.error())));
  return commands::Reply(std::string("null"));
}

bool PageBridge::sender_is_page() const {
  const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_page_uri(uri);
}

bool PageBridge::sent_by_channel(WebKitURISchemeRequest* request) const {
  // Only the top frame's bridge world knows the key, so with it the view's document is the sender.
  if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_ || !sender_is_page()) return false;
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers != nullptr ? soup_message_headers_get_one(headers, kBridgeKeyHeader) : nullptr;
  return method != nullptr && std::string_view(method) == "POST" && key != nullptr && equals_constant_time(key, key_);
}

void PageBridge::handle_request(WebKitURISchemeRequest* request) {
  if (!sent_by_channel(request)) {
    log::info("Shell", "Refused a command from a page that is not the agent's own");
    send_answer(request, 403, commands::Reply(fail("commands are only available to the agent's own page")));
    return;
  }
  auto pending = std::make_unique<PendingReply>(request);
  auto answer_now = [&](std::string message) { pending->answer(commands::Reply(fail(std::move(message)))); };

  auto text = read_body(request);
  if (!text) {
    answer_now(std::move(text.error()));
    return;
  }
  auto call = commands::parse_call(*text);
  if (!call) {
    answer_now(call.error());
    return;
  }
  if (call->name == kExpectDownload) {
    pending->answer(expect_download(call->args));
    return;
  }
  // Looked up before the reply is handed over: from then on the call's task is its one owner.
  if (commands::command_table().find(call->name) == nullptr) {
    answer_now(commands::not_found(call->name));
    return;
  }
  commands::Responder respond = [pending = std::move(pending)](commands::Reply result) mutable {
    run_on_main_thread([pending = std::move(pending), result = std::move(result)] { pending->answer(result); });
  };
  // Hands the call over and returns at once; the reply comes back through `respond`.
  commands::dispatch_command(call->name, std::move(call->args), app_, std::move(respond));
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
  // Both values reach the script as ASCII-only JSON string literals, so no text can break out.
  auto literal = [](std::string text) {
    return json::Json(std::move(text)).dump(-1, ' ', true, json::Json::error_handler_t::replace);
  };
  std::string script = "window.ombrelith&&window.ombrelith._emit(" + literal(std::string(event)) + "," +
                       literal(std::move(payload_json)) + ");";
  run_on_main_thread([this, script = std::move(script)] {
    if (!sender_is_page()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace ombrelith::shell
