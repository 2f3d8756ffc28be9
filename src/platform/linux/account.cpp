// Account names from the password database.
#include "platform/account.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/text.hpp"

namespace ombrelith::platform {
namespace {

template <class Pick>
std::optional<std::string> from_passwd(Pick pick) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  std::string value = pick(*found);
  if (value.empty() || !text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> account_display_name() {
  return from_passwd([](const passwd& p) {
    std::string gecos = p.pw_gecos ? p.pw_gecos : "";
    return gecos.substr(0, gecos.find(','));  // the full name is the first comma-separated field
  });
}

std::optional<std::string> account_login_name() {
  return from_passwd([](const passwd& p) { return std::string(p.pw_name ? p.pw_name : ""); });
}

}  // namespace ombrelith::platform
