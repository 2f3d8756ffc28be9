// Command messages from the page, their replies, and events to the page.
#include "shell/page_bridge.hpp"

#include <memory>
#include <utility>

#include "commands/dispatch.hpp"
#include "core/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/policy/page_origin.hpp"
#include "shell/webkit_ptr.hpp"

namespace ombrelith::shell {
namespace {

// The one message the shell answers itself rather than passing to the dispatcher.
constexpr std::string_view kExpectDownload = "expect_download";

// One waiting Promise in the page. Created, answered and released on the GTK thread only; the
// object itself may travel through other threads, always with one owner (move-only tasks carry it).
//
// The answer's value is made in the bridge's own JavaScript context, not in the context the message
// arrived with: the web engine lets go of that one shortly after the message, and a reference held
// across a slow command would become the last one, so that releasing it after the answer would tear
// the engine's virtual machine down under the caller.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* values)
      : reply_(webkit_script_message_reply_ref(reply)), values_(values) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!reply_) return;
    // Dropped without an answer: answer and release on the GTK thread.
    auto finish = [reply = std::move(reply_), values = values_] {
      send(reply.get(), values, envelope(commands::Reply(fail("the command ended without an answer"))));
    };
    if (on_main_thread())
      finish();
    else
      run_on_main_thread(std::move(finish));
  }

  // GTK thread only.
  void answer(const commands::Reply& result) {
    if (!reply_) return;
    send(reply_.get(), values_, envelope(result));
    reply_.reset();
  }

 private:
  // The answer as the bridge script reads it: {"ok": result} or {"error": "message"}. A message
  // is a JSON string, so any byte of it (a NUL included) survives; invalid UTF-8 is replaced.
  static std::string envelope(const commands::Reply& result) {
    if (result) return R"({"ok":)" + *result + "}";
    return R"({"error":)" + json::Json(result.error()).dump(-1, ' ', false, json::Json::error_handler_t::replace) + "}";
  }

  // The reply API's error path takes a C string; a value made from bytes carries its length.
  static void send(WebKitScriptMessageReply* reply, JSCContext* values, const std::string& text) {
    GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
    auto value = adopt(jsc_value_new_string_from_bytes(values, bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  ScriptReplyPtr reply_;
  JSCContext* values_;  // the bridge's own; it outlives every reply
};

}  // namespace

PageBridge::PageBridge(commands::AppState& state, runtime::WorkerPool& async_pool)
    : app_{state, [this](commands::Task task) { command_thread_.post(std::move(task)); },
           [&async_pool](commands::Task task) { async_pool.post(std::move(task)); },
           [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }} {}

void PageBridge::install(WebKitUserContentManager* manager) {
  // Only the embedded page's top frame gets either script; the handler exists only in the bridge's
  // own world, which no frame's scripts can enter.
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
  add_script(kBridgeChannelScript, kBridgeWorld);

  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  manager_ = share(manager);
  message_handler_ = connect(manager, signal.c_str(), on_message, this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
}

PageBridge::~PageBridge() {
  if (message_handler_ != 0) g_signal_handler_disconnect(manager_.get(), message_handler_);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                PageBridge* self) {
  self->handle(value, reply);
  return TRUE;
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

JSCContext* PageBridge::reply_values() {
  if (!reply_values_) reply_values_.reset(jsc_context_new());
  return reply_values_.get();
}

bool PageBridge::sender_is_page() const {
  // Only the top frame's bridge world reaches the handler, so the view's document is the sender.
  const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_page_uri(uri);
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_unique<PendingReply>(reply, reply_values());
  auto answer_now = [&](std::string message) { pending->answer(commands::Reply(fail(std::move(message)))); };

  if (!sender_is_page()) {
    log::info("Shell", "Refused a command from a page that is not the agent's own");
    answer_now("commands are only available to the agent's own page");
    return;
  }
  if (!jsc_value_is_string(value)) {
    answer_now("invalid command message: expected JSON text");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto call = commands::parse_call(text.get());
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
