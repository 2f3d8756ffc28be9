// Dates and times the program formats itself: always local time.
#pragma once

#include <string>

namespace ombrelith::local_time {

// The current local time through a strftime pattern, e.g. "%Y-%m-%d %H:%M:%S".
std::string now(const char* pattern);

inline std::string now_datetime() { return now("%Y-%m-%d %H:%M:%S"); }
inline std::string today() { return now("%Y-%m-%d"); }

}  // namespace ombrelith::local_time
