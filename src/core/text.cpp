// Unicode text helpers on GLib.
#include "core/text.hpp"

#include <glib.h>

#include <memory>

namespace ombrelith::text {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFree>;

// One character at `pos`: its code point and byte length. A byte that does not start a valid
// sequence counts as one character that belongs to no class.
struct Decoded {
  char32_t c;
  std::size_t length;
  bool valid;
};

Decoded decode_at(std::string_view s, std::size_t pos) {
  const gchar* p = s.data() + pos;
  if (*p == '\0') return {0, 1, true};  // GLib takes NUL for the end of the text
  auto max = static_cast<gssize>(s.size() - pos);
  gunichar c = g_utf8_get_char_validated(p, max);
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {0xFFFD, 1, false};
  const gchar* next = g_utf8_next_char(p);
  return {static_cast<char32_t>(c), static_cast<std::size_t>(next - p), true};
}

// The start of the last character that ends at `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t pos = end - 1;
  // Step back over at most three continuation bytes.
  for (int i = 0; i < 3 && pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80; ++i) --pos;
  Decoded d = decode_at(s, pos);
  if (d.valid && pos + d.length == end) return pos;
  return end - 1;
}

template <class Pred>
std::string_view trim_if(std::string_view s, Pred drop) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Decoded d = decode_at(s, begin);
    if (!d.valid || !drop(d.c)) break;
    begin += d.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = previous_start(s, end);
    Decoded d = decode_at(s, start);
    if (!d.valid || start + d.length != end || !drop(d.c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Applies a GLib case mapping to valid UTF-8, segment by segment between NUL characters, which GLib
// would take for the end of the text.
template <class Map>
std::string map_case(std::string_view s, Map map) {
  std::string valid = lossy_utf8(s);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t nul = valid.find('\0', pos);
    std::string_view segment =
        std::string_view(valid).substr(pos, nul == std::string::npos ? std::string::npos : nul - pos);
    if (!segment.empty()) {
      GString mapped(map(segment.data(), static_cast<gssize>(segment.size())));
      out.append(mapped.get());
    }
    if (nul == std::string::npos) break;
    out.push_back('\0');
    pos = nul + 1;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c == 0x0B || c == 0x85) return true;
  return g_unichar_isspace(static_cast<gunichar>(c)) != FALSE;
}

bool is_alphanumeric(char32_t c) { return g_unichar_isalnum(static_cast<gunichar>(c)) != FALSE; }

std::string_view trim(std::string_view s) { return trim_if(s, is_white_space); }

std::string_view trim_non_alphanumeric(std::string_view s) {
  return trim_if(s, [](char32_t c) { return !is_alphanumeric(c); });
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < s.size()) {
    Decoded d = decode_at(s, pos);
    bool space = d.valid && is_white_space(d.c);
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += d.length;
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string to_lower(std::string_view s) { return map_case(s, g_utf8_strdown); }

std::string to_upper(std::string_view s) { return map_case(s, g_utf8_strup); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    Decoded d = decode_at(bytes, pos);
    if (d.valid)
      out.append(bytes.substr(pos, d.length));
    else
      out.append("\xEF\xBF\xBD");
    pos += d.length;
  }
  return out;
}

}  // namespace ombrelith::text
