// The bridge's half inside the page's web process, loaded by WebKit from the agent's own
// web-extensions folder. It gives the bridge's script world, in the top frame of the agent's page
// only, one function that carries a command's JSON text to the shell as a user message and hands
// the answer to a callback. The page's own world and every frame get nothing.
//
// A user message crosses to the shell in one message each way, with no resource load and no
// JavaScript value made on the shell's side.
#include <webkit2/webkit-web-extension.h>

#include "shell/bridge_script.hpp"
#include "shell/policy/page_origin.hpp"

namespace {

using ombrelith::shell::is_page_uri;
using ombrelith::shell::kBridgeCallMessage;
using ombrelith::shell::kBridgeSendFunction;
using ombrelith::shell::kBridgeWorld;

WebKitWebExtension* extension = nullptr;  // the process's one, for its whole life

// One call under way: the page it came from, by id (the page may be gone when the answer comes),
// and the callback that takes the answer.
struct Call {
  guint64 page_id;
  JSCValue* callback;
};

// callback(answer_text, null) or callback(null, error_text).
void settle(Call* call, const char* answer, const char* error) {
  JSCValue* result = jsc_value_function_call(call->callback, G_TYPE_STRING, answer, G_TYPE_STRING, error, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(call->callback);
  delete call;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* text = answer != nullptr ? webkit_user_message_get_parameters(answer) : nullptr;
  if (text != nullptr && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING))
    settle(call, g_variant_get_string(text, nullptr), nullptr);
  else
    settle(call, nullptr, error != nullptr ? error->message : "the shell sent no answer");
  if (answer != nullptr) g_object_unref(answer);
  if (error != nullptr) g_error_free(error);
}

// send(text, callback): the bridge world's one way to the shell.
void send(const char* text, JSCValue* callback, gpointer page_id) {
  if (!jsc_value_is_function(callback)) return;
  auto* call = new Call{GPOINTER_TO_SIZE(page_id), JSC_VALUE(g_object_ref(callback))};
  WebKitWebPage* page = webkit_web_extension_get_page(extension, call->page_id);
  if (page == nullptr || text == nullptr) {
    settle(call, nullptr, page == nullptr ? "the page is closing" : "the command is not text");
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kBridgeCallMessage, g_variant_new_string(text)),
                                       nullptr, on_answer, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const gchar* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || uri == nullptr || !is_page_uri(uri)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, kBridgeSendFunction, G_CALLBACK(send),
                                              GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 2,
                                              G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(context, kBridgeSendFunction, function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* web_extension) {
  extension = web_extension;
  // The world is the one the shell's channel script runs in: the same name is the same world.
  WebKitScriptWorld* world = webkit_script_world_new_with_name(kBridgeWorld);
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
