// The outside hosts of the sign-in flows: the hosted backend with its publishable key, Atlassian,
// Linear and Google. The product always uses the values fixed at build time; they travel as a
// value so that a caller (a test) can point them elsewhere.
#pragma once

#include <string>

namespace ombrelith::auth {

struct SignInHosts {
  std::string backend_url;          // the hosted backend's base URL
  std::string backend_public_key;   // its publishable key
  std::string atlassian_auth_url;   // Atlassian sign-in host: /authorize, /oauth/token
  std::string atlassian_api_url;    // Atlassian API host: /me, /oauth/token/accessible-resources
  std::string linear_url;           // Linear's web host: /oauth/authorize
  std::string linear_api_url;       // Linear's API host: /oauth/token, /graphql
  std::string google_auth_url;      // Google's authorization endpoint
  std::string google_token_url;     // Google's token endpoint
  std::string google_userinfo_url;  // Google's OpenID Connect user-info endpoint

  // The build's deployment settings.
  static SignInHosts built_in();
};

}  // namespace ombrelith::auth
