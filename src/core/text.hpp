// Unicode text helpers over UTF-8 strings: white space, trimming, word splitting, full case
// mapping and alphanumeric classes, all from GLib's Unicode tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelith::text {

// The Unicode White_Space property: GLib's space classes plus the two White_Space controls that
// GLib leaves out (U+000B LINE TABULATION and U+0085 NEXT LINE).
bool is_white_space(char32_t c);

// Letters and numbers of any script.
bool is_alphanumeric(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s);

// The words between runs of Unicode white space, line breaks included; no empty words.
std::vector<std::string_view> split_white_space(std::string_view s);

// The text without characters that are not letters or numbers at either end.
std::string_view trim_non_alphanumeric(std::string_view s);

// Full Unicode case mapping, the same in every process locale ("ẞ" lower-cases to "ß", "ß"
// upper-cases to "SS", "I" always lower-cases to "i").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// The longest start of UTF-8 text that is at most `max_bytes` long and ends on a character
// boundary: a character is never cut in half.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// ASCII case folding for protocol text (schemes, header names, media types, file suffixes): only
// A-Z and a-z take part, the same in every process locale (std::tolower follows the locale, and in
// Turkish leaves "I" alone).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 as they stand (the text `lossy_utf8` leaves unchanged).
// A NUL byte is the character U+0000, not the end of the text.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ombrelith::text
