// PKCE (RFC 7636, method S256) and the OAuth state: random values from OpenSSL's CSPRNG in
// base64url without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ombrelith::oauth {

struct PkcePair {
  std::string verifier;   // 32 random bytes: 43 characters
  std::string challenge;  // base64url of the verifier's SHA-256
};

// `count` random bytes in base64url; fails when the random generator cannot deliver.
Result<std::string> random_token(std::size_t count);

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

Result<PkcePair> make_pkce_pair();

// The OAuth `state`: 16 random bytes, 22 characters.
Result<std::string> make_csrf_state();

}  // namespace ombrelith::oauth
