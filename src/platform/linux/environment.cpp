// The process environment on Linux.
#include "platform/environment.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace ombrelith::platform {
namespace {

struct HeldVariables {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

HeldVariables& held() {
  static HeldVariables variables;
  return variables;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value != nullptr) return std::string(value);
  HeldVariables& h = held();
  std::lock_guard lock(h.mutex);
  auto it = h.values.find(name);
  if (it == h.values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> get_utf8_env(const std::string& name) {
  auto value = get_env(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

void hold_secret_variables() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (name.starts_with("VITE_") && name.ends_with("_SECRET")) names.emplace_back(name);
  }
  HeldVariables& h = held();
  std::lock_guard lock(h.mutex);
  for (const std::string& name : names) {
    if (const char* value = std::getenv(name.c_str())) h.values.insert_or_assign(name, value);
    ::unsetenv(name.c_str());
  }
}

bool set_env(const std::string& name, const std::string& value, bool overwrite) {
  return ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0) == 0;
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
  HeldVariables& h = held();
  std::lock_guard lock(h.mutex);
  h.values.erase(name);
}

}  // namespace ombrelith::platform
