// Local time formatting.
#include "core/local_time.hpp"

#include <ctime>

namespace ombrelith::local_time {

std::string now(const char* pattern) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[128];
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

}  // namespace ombrelith::local_time
