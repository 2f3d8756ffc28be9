// Log line output.
#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace ombrelith::log {

void line(std::string_view prefix, std::string_view message) {
  static std::mutex mutex;
  std::string text;
  text.reserve(prefix.size() + message.size() + 4);
  if (!prefix.empty()) text.append("[").append(prefix).append("] ");
  text.append(message).push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ombrelith::log
