// The pasted-token sign-in.
#include "auth/login_with_code.hpp"

#include "auth/backend_user.hpp"
#include "core/log.hpp"

namespace ombrelith::auth {

std::map<std::string, std::string> parse_fragment_params(std::string_view text) {
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (auto eq = piece.find('='); eq != std::string_view::npos)
      params.insert_or_assign(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    start = end + 1;
  }
  return params;
}

Result<AuthSession> login_with_code(const std::string& code, const SignInHosts& hosts) {
  std::string access_token = code;
  std::optional<std::string> refresh_token;
  if (code.find("access_token=") != std::string::npos) {
    auto hash = code.find('#');
    auto params = parse_fragment_params(hash == std::string::npos ? std::string_view(code)
                                                                  : std::string_view(code).substr(hash + 1));
    auto access = params.find("access_token");
    if (access == params.end()) return fail("No access_token found in URL");
    access_token = access->second;
    if (auto refresh = params.find("refresh_token"); refresh != params.end()) refresh_token = refresh->second;
    log::info("Auth", "Extracted tokens from URL (refresh_token: {})", refresh_token ? "true" : "false");
  }

  auto user = fetch_backend_user(hosts.backend_url, hosts.backend_public_key, access_token);
  if (!user) {
    if (user.error().kind == BackendUserFailure::Kind::Status) return fail("Invalid token or expired code");
    return fail(std::move(user.error().message));
  }
  AuthSession session{std::move(*user), std::move(access_token), std::move(refresh_token), "google"};
  if (auto saved = save_auth_session(session); !saved) return fail(std::move(saved.error()));
  log::info("Auth", "Login with code successful for: {}", session.user.email);
  return session;
}

}  // namespace ombrelith::auth
