// Log line output.
#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace ombrelith::log {

std::string one_line(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void line(std::string_view prefix, std::string_view message) {
  static std::mutex mutex;
  std::string text;
  text.reserve(prefix.size() + message.size() + 4);
  if (!prefix.empty()) text.append("[").append(one_line(prefix)).append("] ");
  text.append(one_line(message)).push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ombrelith::log
