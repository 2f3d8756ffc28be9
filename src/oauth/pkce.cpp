// PKCE pairs and random state values.
#include "oauth/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

#include "core/base64.hpp"

namespace ombrelith::oauth {

Result<std::string> random_token(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("the random number generator failed");
  return base64url_encode(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(digest);
}

Result<PkcePair> make_pkce_pair() {
  auto verifier = random_token(32);
  if (!verifier) return fail(std::move(verifier.error()));
  std::string challenge = pkce_challenge(*verifier);
  return PkcePair{std::move(*verifier), std::move(challenge)};
}

Result<std::string> make_csrf_state() { return random_token(16); }

}  // namespace ombrelith::oauth
