// The hosted-backend callback: the PKCE code exchange, the user lookup and the stored session.
#include "auth/backend_callback.hpp"

#include <fmt/format.h>

#include <chrono>

#include "auth/backend_user.hpp"
#include "auth/not_stored.hpp"
#include "auth/session.hpp"
#include "auth/success_page.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace ombrelith::auth {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

std::string failure_text(const BackendUserFailure& failure) {
  if (failure.kind == BackendUserFailure::Kind::Status) return "Failed to fetch user from Supabase";
  return failure.message;
}

// The backend's error answer, rendered without anything else of the body.
std::string backend_error(const http::Response& response) {
  std::string status = http::status_text(response.status);
  auto body = http::parse_sign_in_body(response.body);
  if (!body) return fmt::format("unexpected answer {}", status);
  auto code = json::string_member(*body, "error_code");
  auto message = json::string_member(*body, "msg");
  if (!code) code = json::string_member(*body, "error");
  if (!message) message = json::string_member(*body, "error_description");
  if (!code && !message) return fmt::format("unexpected answer {}", status);
  std::string text = fmt::format("{} ({})", code.value_or("error"), status);
  if (message) text += ": " + *message;
  return text;
}

}  // namespace

Result<BackendTokens> exchange_backend_code(const SignInHosts& hosts, std::string_view code,
                                            std::string_view code_verifier) {
  auto http = http::Client::create(kRequestTimeout);
  if (!http) return fail(std::move(http.error()));
  http->set_follow_redirects(false);
  json::Json body = {{"auth_code", std::string(code)}, {"code_verifier", std::string(code_verifier)}};
  auto response = http->post_json(hosts.backend_url + "/auth/v1/token?grant_type=pkce", body,
                                  {{"apikey", hosts.backend_public_key}, {"Accept", "application/json"}});
  if (!response) return fail(std::move(response.error().message));
  if (!response->success()) return fail(backend_error(*response));
  // The parser's own text could quote the answer, which holds tokens: say only what went wrong.
  auto answer = http::parse_sign_in_body(response->body);
  if (!answer || !answer->is_object()) return fail("the answer is not a JSON object");
  auto access = json::string_member(*answer, "access_token");
  if (!access || access->empty()) return fail("the answer has no access_token");
  if (!http::is_header_safe(*access)) return fail("the answer's access_token holds a line break or NUL character");
  return BackendTokens{std::move(*access), json::string_member(*answer, "refresh_token")};
}

oauth::CallbackAnswer handle_backend_callback(PendingOAuth& pending, const SignInHosts& hosts,
                                              const oauth::CallbackRequest& request) {
  if (request.path != "/callback") return oauth::CallbackAnswer::none();
  auto code = request.query.find("code");
  if (code == request.query.end()) {
    auto error = request.query.find("error");
    if (error == request.query.end()) return oauth::CallbackAnswer::none();
    // Anyone can send this, so it only shows the text: the flow stays pending.
    auto description = request.query.find("error_description");
    return oauth::CallbackAnswer::text(fmt::format("Auth Error: {} - {}", error->second,
                                                   description == request.query.end() ? "" : description->second));
  }

  PendingFlow flow = copy_pending_oauth(pending);
  if (!flow.code_verifier || flow.code_verifier->empty())
    return oauth::CallbackAnswer::text("Error: Invalid OAuth state");
  auto tokens = exchange_backend_code(hosts, code->second, *flow.code_verifier);
  if (!tokens) {
    log::info("Auth", "Supabase code exchange failed: {}", tokens.error());
    return oauth::CallbackAnswer::text("Error: Token exchange failed: " + tokens.error());
  }
  auto user = fetch_backend_user(hosts.backend_url, hosts.backend_public_key, tokens->access_token);
  if (!user) return oauth::CallbackAnswer::text("Error: " + failure_text(user.error()));
  std::string provider = flow.provider && !flow.provider->empty() ? *flow.provider : "google";
  auto saved = save_auth_session(AuthSession{std::move(*user), std::move(tokens->access_token),
                                             std::move(tokens->refresh_token), std::move(provider)});
  if (!saved) return not_stored(pending, flow, "the sign-in", saved.error());
  return oauth::CallbackAnswer::html(std::string(success_page()), true);
}

oauth::ListenerLines backend_listener_lines() {
  return oauth::ListenerLines{"Supabase port 12345 busy (attempt {}), retrying...",
                              "Could not bind port 12345 for Supabase after 5 attempts",
                              "Listening for Supabase callback on 12345..."};
}

}  // namespace ombrelith::auth
