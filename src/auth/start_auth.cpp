// The browser sign-in start.
#include "auth/start_auth.hpp"

#include <fmt/format.h>

#include "auth/backend_callback.hpp"
#include "auth/provider_callback.hpp"
#include "auth/providers.hpp"
#include "core/log.hpp"
#include "core/url_encoding.hpp"
#include "oauth/browser.hpp"
#include "oauth/pkce.hpp"

namespace ombrelith::auth {
namespace {

Result<std::string> start_backend_flow(PendingOAuth& pending, oauth::CallbackListener& listener,
                                       const std::string& provider, const SignInHosts& hosts) {
  auto pkce = oauth::make_pkce_pair();
  if (!pkce) return fail(std::move(pkce.error()));
  std::string url = backend_authorize_url(hosts.backend_url, provider, pkce->challenge);
  set_pending_oauth(pending, std::move(pkce->verifier), provider, std::nullopt);
  // Bound before the browser opens: the redirect never finds the port closed or held by another.
  auto start_page =
      listener.serve(backend_listener_lines(), url, [&pending, hosts](const oauth::CallbackRequest& request) {
        return handle_backend_callback(pending, hosts, request);
      });
  if (!start_page) return fail(std::move(start_page.error()));
  log::info("Auth", "Opening Supabase OAuth URL: {}", url);
  // The browser opens the start page, which sends it on to `url`: the address with the challenge
  // reaches the user's browser only, never a process's arguments.
  if (auto opened = oauth::launch_browser(*start_page); !opened) {
    listener.close("the browser could not be opened");
    return fail(fmt::format("Failed to open browser: {}", opened.error()));
  }
  return fmt::format("Browser opened for {} login via Supabase", provider);
}

Result<std::string> start_provider_flow(PendingOAuth& pending, oauth::CallbackListener& listener,
                                        const std::string& provider, const SignInHosts& hosts, bool link_only = false) {
  auto client = build_provider_client(provider, hosts);
  if (!client) return fail(std::move(client.error()));
  auto pkce = oauth::make_pkce_pair();
  if (!pkce) return fail(std::move(pkce.error()));
  auto state = oauth::make_csrf_state();
  if (!state) return fail(std::move(state.error()));
  std::string url = authorize_url(*client, *state, pkce->challenge, hosts);
  // Pending and bound before the browser opens, so a callback never arrives ahead of its flow.
  set_pending_oauth(pending, std::move(pkce->verifier), provider, std::move(*state), link_only);
  auto start_page =
      listener.serve(provider_listener_lines(), url, [&pending, hosts](const oauth::CallbackRequest& request) {
        return handle_provider_callback(pending, hosts, request);
      });
  if (!start_page) return fail(std::move(start_page.error()));
  if (auto opened = oauth::launch_browser(*start_page); !opened) {
    listener.close("the browser could not be opened");
    return fail(std::move(opened.error()));
  }
  if (link_only) return std::string("Browser opened. Please authorize.");
  return fmt::format("Browser opened for {} login", provider);
}

}  // namespace

std::string backend_authorize_url(std::string_view backend_url, std::string_view provider,
                                  std::string_view code_challenge) {
  return fmt::format("{}/auth/v1/authorize?provider={}&redirect_to={}&code_challenge={}&code_challenge_method=s256",
                     backend_url, provider, http::percent_encode(oauth::kRedirectUri), code_challenge);
}

Result<std::string> start_auth(PendingOAuth& pending, oauth::CallbackListener& listener, const std::string& provider,
                               const SignInHosts& hosts) {
  if (provider == "google") return start_backend_flow(pending, listener, provider, hosts);
  if (provider == "jira" || provider == "linear") return start_provider_flow(pending, listener, provider, hosts);
  return fail("Unknown provider");
}

Result<std::string> start_linear_link(PendingOAuth& pending, oauth::CallbackListener& listener,
                                      const SignInHosts& hosts) {
  return start_provider_flow(pending, listener, "linear", hosts, true);
}

}  // namespace ombrelith::auth
