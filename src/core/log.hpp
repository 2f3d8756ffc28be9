// Log lines on standard output, one line each, with the module's bracketed prefix.
// Never pass a token, key, code or secret.
#pragma once

#include <fmt/format.h>
#include <string_view>

namespace ombrelith::log {

// Writes "[Prefix] message" and a line break in one write, so lines from threads never interleave.
// An empty prefix writes the message alone.
void line(std::string_view prefix, std::string_view message);

template <class... Args>
void info(std::string_view prefix, fmt::format_string<Args...> fmt, Args&&... args) {
  line(prefix, fmt::format(fmt, std::forward<Args>(args)...));
}

}  // namespace ombrelith::log
