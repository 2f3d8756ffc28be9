// The browser sign-in start.
#include "auth/start_auth.hpp"

#include <fmt/format.h>

#include "auth/backend_callback.hpp"
#include "auth/browser.hpp"
#include "auth/pkce.hpp"
#include "auth/provider_callback.hpp"
#include "auth/providers.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"

namespace ombrelith::auth {
namespace {

Result<std::string> start_backend_flow(PendingOAuth& pending, const std::string& provider, const SignInHosts& hosts) {
  auto nonce = random_token(16);
  if (!nonce) return fail(std::move(nonce.error()));
  set_pending_oauth(pending, kBackendFlowMarker, provider, std::nullopt, std::move(*nonce));
  std::string url = backend_authorize_url(hosts.backend_url, provider);
  log::info("Auth", "Opening Supabase OAuth URL: {}", url);
  if (auto opened = open_url_and_wait(url); !opened)
    return fail(fmt::format("Failed to open browser: {}", opened.error()));
  auto started = start_listener_thread([&pending, hosts] { run_backend_callback_listener(pending, hosts); });
  if (!started) return fail(std::move(started.error()));
  return fmt::format("Browser opened for {} login via Supabase", provider);
}

Result<std::string> start_provider_flow(PendingOAuth& pending, const std::string& provider, const SignInHosts& hosts,
                                        bool link_only = false) {
  auto client = build_provider_client(provider, hosts);
  if (!client) return fail(std::move(client.error()));
  auto pkce = make_pkce_pair();
  if (!pkce) return fail(std::move(pkce.error()));
  auto state = make_csrf_state();
  if (!state) return fail(std::move(state.error()));
  std::string url = authorize_url(*client, *state, pkce->challenge, hosts);
  // Pending before the browser opens, so a callback never arrives ahead of its flow.
  pending.set(PendingFlow{std::move(pkce->verifier), provider, std::move(*state), std::nullopt, link_only});
  if (auto opened = launch_browser(url); !opened) return fail(std::move(opened.error()));
  auto started = start_listener_thread([&pending, hosts] { run_provider_callback_listener(pending, hosts); });
  if (!started) return fail(std::move(started.error()));
  if (link_only) return std::string("Browser opened. Please authorize.");
  return fmt::format("Browser opened for {} login", provider);
}

}  // namespace

std::string backend_authorize_url(std::string_view backend_url, std::string_view provider) {
  return fmt::format("{}/auth/v1/authorize?provider={}&redirect_to={}", backend_url, provider,
                     http::percent_encode(kRedirectUri));
}

Result<std::string> start_auth(PendingOAuth& pending, const std::string& provider, const SignInHosts& hosts) {
  if (provider == "google") return start_backend_flow(pending, provider, hosts);
  if (provider == "jira" || provider == "linear") return start_provider_flow(pending, provider, hosts);
  return fail("Unknown provider");
}

Result<std::string> start_linear_link(PendingOAuth& pending, const SignInHosts& hosts) {
  return start_provider_flow(pending, "linear", hosts, true);
}

}  // namespace ombrelith::auth
