// The view's navigation policy.
#include "shell/navigation.hpp"

#include <string>

#include "core/log.hpp"
#include "platform/opener.hpp"
#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {
namespace {

void open_externally(const std::string& uri) {
  log::info("Shell", "Opening in the system browser: {}", uri.substr(0, uri.find_first_of("?#")));
  if (auto opened = platform::open_url(uri, platform::OpenWait::No); !opened)
    log::info("Shell", "Could not open the system browser: {}", opened.error());
}

// Decides one navigation or new-window request. The system browser opens and a file is saved only
// for what the user clicked: a navigation the page starts by itself, a redirect, or one inside a
// frame the user never touched does neither. (The page's policy lets no frame load any address.)
void decide(WebKitPolicyDecision* decision, WebKitNavigationAction* action, bool new_window, DownloadPermits& permits) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = address != nullptr ? address : "";
  bool clicked = webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
  switch (classify_navigation(uri)) {
    case NavigationTarget::Page:
    case NavigationTarget::Blank:
      // The page never opens a second window of itself.
      if (new_window)
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
      return;
    case NavigationTarget::Download:
      // A download the page announced needs no click: building the file outlasts the gesture.
      if (!clicked && !permits.holds(uri)) {
        webkit_policy_decision_ignore(decision);
        log::info("Shell", "Refused a download nobody clicked for");
        return;
      }
      if (clicked) permits.grant(uri);
      webkit_policy_decision_download(decision);
      return;
    case NavigationTarget::External:
      webkit_policy_decision_ignore(decision);
      if (clicked)
        open_externally(uri);
      else
        log::info("Shell", "Refused to open an address nobody clicked for: {}", uri.substr(0, uri.find_first_of("?#")));
      return;
    case NavigationTarget::Refused:
      webkit_policy_decision_ignore(decision);
      log::info("Shell", "Refused to open an address of scheme {}", uri_scheme(uri));
      return;
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          DownloadPermits* permits) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      decide(decision, webkit_navigation_policy_decision_get_navigation_action(navigation),
             type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, *permits);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else if (webkit_response_policy_decision_is_main_frame_main_resource(response))
        // What the view cannot show is saved instead, if a click asked for it (see downloads.hpp).
        webkit_policy_decision_download(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Script-opened windows (window.open) arrive here rather than as a policy decision. No second view
// is ever created: a clicked address is routed like a link and the request answered with no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::string address = uri != nullptr ? uri : "";
  if (classify_navigation(address) != NavigationTarget::External) return nullptr;
  if (webkit_navigation_action_is_user_gesture(action))
    open_externally(address);
  else
    log::info("Shell", "Refused to open an address nobody clicked for: {}",
              address.substr(0, address.find_first_of("?#")));
  return nullptr;
}

}  // namespace

void attach_navigation_policy(WebKitWebView* view, DownloadPermits& permits) {
  connect(view, "decide-policy", on_decide_policy, &permits);
  connect(view, "create", on_create, nullptr);
}

}  // namespace ombrelith::shell
