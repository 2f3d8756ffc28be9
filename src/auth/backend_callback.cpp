// The hosted-backend callback listener.
#include "auth/backend_callback.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "auth/backend_user.hpp"
#include "auth/session.hpp"
#include "auth/success_page.hpp"
#include "auth/token_capture_page.hpp"
#include "core/log.hpp"

namespace ombrelith::auth {
namespace {

// Whether the /token request came through the capture page of the flow that is pending.
bool from_this_flow(const PendingFlow& flow, const std::optional<std::string>& nonce) {
  if (!flow.backend_nonce || flow.backend_nonce->empty() || !nonce) return false;
  return nonce->size() == flow.backend_nonce->size() &&
         CRYPTO_memcmp(nonce->data(), flow.backend_nonce->data(), nonce->size()) == 0;
}

std::string failure_text(const BackendUserFailure& failure) {
  if (failure.kind == BackendUserFailure::Kind::Status) return "Failed to fetch user from Supabase";
  return failure.message;
}

}  // namespace

CallbackAnswer handle_backend_callback(const PendingOAuth& pending, const SignInHosts& hosts,
                                       const CallbackRequest& request) {
  if (request.path == "/callback") {
    log::line("Auth", "Serving token capture page...");
    return CallbackAnswer::html(token_capture_page(take_pending_oauth(pending).backend_nonce.value_or("")));
  }
  if (request.path != "/token") return CallbackAnswer::none();

  QueryMap query = request.query;
  std::optional<std::string> nonce;
  if (auto node = query.extract(kFlowNonceKey)) nonce = std::move(node.mapped());
  if (query.empty()) return CallbackAnswer::none();
  auto access = query.find("access_token");
  auto error = query.find("error");
  if (access == query.end() && error == query.end()) return CallbackAnswer::none();

  PendingFlow flow = take_pending_oauth(pending);
  if (!from_this_flow(flow, nonce)) {
    log::line("Auth", "Refused a token delivery that did not come through this sign-in's page");
    return CallbackAnswer::none();
  }

  if (access != query.end()) {
    std::string provider = flow.provider && !flow.provider->empty() ? *flow.provider : "google";
    auto user = fetch_backend_user(hosts.backend_url, hosts.backend_public_key, access->second);
    if (!user) return CallbackAnswer::text("Error: " + failure_text(user.error()));
    std::optional<std::string> refresh;
    if (auto r = query.find("refresh_token"); r != query.end()) refresh = r->second;
    save_auth_session(AuthSession{std::move(*user), access->second, std::move(refresh), std::move(provider)});
    return CallbackAnswer::html(std::string(success_page()), true);
  }

  auto description = query.find("error_description");
  return CallbackAnswer::text(
      fmt::format("Auth Error: {} - {}", error->second, description == query.end() ? "" : description->second), true);
}

void run_backend_callback_listener(const PendingOAuth& pending, const SignInHosts& hosts,
                                   const ListenerOptions& options) {
  run_callback_listener(
      ListenerLines{"Supabase port 12345 busy (attempt {}), retrying...",
                    "Could not bind port 12345 for Supabase after 5 attempts",
                    "Listening for Supabase callback on 12345..."},
      [&](const CallbackRequest& request) { return handle_backend_callback(pending, hosts, request); }, options);
}

}  // namespace ombrelith::auth
