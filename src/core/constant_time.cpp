// Secret comparison through OpenSSL's constant-time memcmp.
#include "core/constant_time.hpp"

#include <openssl/crypto.h>

namespace ombrelith {

bool equals_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ombrelith
