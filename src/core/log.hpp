// Log lines on standard output, one line each, with the module's bracketed prefix.
// Never pass a token, key, code or secret.
#pragma once

#include <fmt/format.h>
#include <string>
#include <string_view>

namespace ombrelith::log {

// Writes "[Prefix] message" and a line break in one write, so lines from threads never interleave.
// An empty prefix writes the message alone. The text is written through `one_line`, so a message
// quoting an answer from outside stays one line.
void line(std::string_view prefix, std::string_view message);

// The text with CR and LF written as \r and \n and every other control character (bytes below
// 0x20, and 0x7F) as \xNN; everything else is kept as it is.
std::string one_line(std::string_view text);

template <class... Args>
void info(std::string_view prefix, fmt::format_string<Args...> fmt, Args&&... args) {
  line(prefix, fmt::format(fmt, std::forward<Args>(args)...));
}

}  // namespace ombrelith::log
