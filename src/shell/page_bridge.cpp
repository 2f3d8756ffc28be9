// Command messages from the page, their answers, and events to the page.
#include "shell/page_bridge.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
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

// The largest command the page may send. The biggest real one carries a screenshot of a few MB.
constexpr std::size_t kMaxCommandBytes = 256u << 20;

// The answer as the bridge script reads it: {"ok": result} or {"error": "message"}. A message is a
// JSON string, so any byte of it (a NUL included) survives; invalid UTF-8 is replaced.
std::string envelope(const commands::Reply& result) {
  if (result) return R"({"ok":)" + *result + "}";
  return R"({"error":)" + json::Json(result.error()).dump(-1, ' ', false, json::Json::error_handler_t::replace) + "}";
}

// Replies to the page's call with the answer's text. A user message carries UTF-8 text only: any
// byte sequence that is not UTF-8 becomes U+FFFD, as the page's own decoding would make it.
void send_answer(WebKitUserMessage* message, const commands::Reply& result) {
  std::string text = envelope(result);
  GVariant* value = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
                        ? g_variant_new_string(text.c_str())
                        : g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  webkit_user_message_send_reply(message, webkit_user_message_new(kBridgeAnswerMessage, value));
}

// One waiting call, and so one waiting Promise in the page. Created, answered and released on the
// GTK thread only; the object itself may travel through other threads, always with one owner
// (move-only tasks carry it).
class PendingReply {
 public:
  explicit PendingReply(WebKitUserMessage* message) : message_(share(message)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!message_) return;
    // Dropped without an answer: answer and release on the GTK thread.
    auto finish = [message = std::move(message_)] {
      send_answer(message.get(), commands::Reply(fail("the command ended without an answer")));
    };
    if (on_main_thread())
      finish();
    else
      run_on_main_thread(std::move(finish));
  }

  // GTK thread only.
  void answer(const commands::Reply& result) {
    if (!message_) return;
    send_answer(message_.get(), result);
    message_.reset();
  }

 private:
  GObjectPtr<WebKitUserMessage> message_;
};

}  // namespace

PageBridge::PageBridge(commands::AppState& state, runtime::WorkerPool& async_pool)
    : app_{state, [this](commands::Task task) { command_thread_.post(std::move(task)); },
           [&async_pool](commands::Task task) { async_pool.post(std::move(task)); },
           [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }} {}

PageBridge::~PageBridge() = default;

void PageBridge::install(WebKitUserContentManager* manager) {
  // Only the embedded page's top frame gets either script; the way to the shell exists only in the
  // bridge's own world, which no frame's scripts can enter.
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

gboolean PageBridge::handle_message(WebKitUserMessage* message) {
  const gchar* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::string_view(name) != kBridgeCallMessage) return FALSE;
  auto pending = std::make_unique<PendingReply>(message);
  auto answer_now = [&](std::string text) { pending->answer(commands::Reply(fail(std::move(text)))); };

  // Only the module's function sends calls, and only the page's top frame has it; the view must
  // still show the page when the call arrives.
  if (!sender_is_page()) {
    log::info("Shell", "Refused a command from a page that is not the agent's own");
    answer_now("commands are only available to the agent's own page");
    return TRUE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    answer_now("the command could not be read: it is not text");
    return TRUE;
  }
  gsize length = 0;
  const gchar* text = g_variant_get_string(parameters, &length);
  if (length > kMaxCommandBytes) {
    answer_now("the command is too large");
    return TRUE;
  }
  auto call = commands::parse_call(std::string_view(text, length));
  if (!call) {
    answer_now(call.error());
    return TRUE;
  }
  if (call->name == kExpectDownload) {
    pending->answer(expect_download(call->args));
    return TRUE;
  }
  // Looked up before the reply is handed over: from then on the call's task is its one owner.
  if (commands::command_table().find(call->name) == nullptr) {
    answer_now(commands::not_found(call->name));
    return TRUE;
  }
  commands::Responder respond = [pending = std::move(pending)](commands::Reply result) mutable {
    run_on_main_thread([pending = std::move(pending), result = std::move(result)] { pending->answer(result); });
  };
  // Hands the call over and returns at once; the reply comes back through `respond`.
  commands::dispatch_command(call->name, std::move(call->args), app_, std::move(respond));
  return TRUE;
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
