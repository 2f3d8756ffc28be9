// Unicode text helpers on GLib.
#include "core/text.hpp"

#include <glib.h>

#include <memory>

namespace ombrelith::text {
namespace {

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

void append_utf8(std::string& out, char32_t c) {
  gchar buffer[6];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
  out.append(buffer, static_cast<std::size_t>(n));
}

// The unconditional full mappings to upper case that are longer than one character (Unicode's
// SpecialCasing.txt, without the Greek iota-subscript forms, which map one to one here).
std::string_view special_upper(char32_t c) {
  switch (c) {
    case 0x00DF:
      return "SS";  // ß
    case 0x0149:
      return "\u02BCN";  // ŉ
    case 0x01F0:
      return "J\u030C";  // ǰ
    case 0x0390:
      return "\u0399\u0308\u0301";  // ΐ
    case 0x03B0:
      return "\u03A5\u0308\u0301";  // ΰ
    case 0x0587:
      return "\u0535\u0552";  // և
    case 0x1E96:
      return "H\u0331";  // ẖ
    case 0x1E97:
      return "T\u0308";  // ẗ
    case 0x1E98:
      return "W\u030A";  // ẘ
    case 0x1E99:
      return "Y\u030A";  // ẙ
    case 0x1E9A:
      return "A\u02BE";  // ẚ
    case 0xFB00:
      return "FF";
    case 0xFB01:
      return "FI";
    case 0xFB02:
      return "FL";
    case 0xFB03:
      return "FFI";
    case 0xFB04:
      return "FFL";
    case 0xFB05:
    case 0xFB06:
      return "ST";
    case 0xFB13:
      return "\u0544\u0546";
    case 0xFB14:
      return "\u0544\u0535";
    case 0xFB15:
      return "\u0544\u053B";
    case 0xFB16:
      return "\u054E\u0546";
    case 0xFB17:
      return "\u0544\u053D";
    default:
      return {};
  }
}

bool is_cased_letter(char32_t c) {
  GUnicodeType t = g_unichar_type(static_cast<gunichar>(c));
  return t == G_UNICODE_LOWERCASE_LETTER || t == G_UNICODE_UPPERCASE_LETTER || t == G_UNICODE_TITLECASE_LETTER;
}

// Case mapping character by character from the Unicode tables alone. GLib's whole-string mappings
// follow the process locale (in Turkish and Azeri "I" lowers to a dotless "ı"), and GTK sets that
// locale from the environment; text the program compares must not change with it.
template <class MapOne>
std::string map_case(std::string_view s, MapOne map_one) {
  const std::string valid = lossy_utf8(s);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  char32_t previous = 0;
  while (pos < valid.size()) {
    Decoded d = decode_at(valid, pos);
    std::size_t next_pos = pos + d.length;
    char32_t next = next_pos < valid.size() ? decode_at(valid, next_pos).c : 0;
    map_one(out, d.c, previous, next);
    previous = d.c;
    pos = next_pos;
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

std::string to_lower(std::string_view s) {
  return map_case(s, [](std::string& out, char32_t c, char32_t previous, char32_t next) {
    if (c == 0x0130) {  // İ: i with its dot kept as a combining mark
      out.append("i\u0307");
    } else if (c == 0x03A3) {  // Σ: final form at the end of a word
      append_utf8(out, is_cased_letter(previous) && !is_cased_letter(next) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, g_unichar_tolower(static_cast<gunichar>(c)));
    }
  });
}

std::string to_upper(std::string_view s) {
  return map_case(s, [](std::string& out, char32_t c, char32_t, char32_t) {
    if (std::string_view special = special_upper(c); !special.empty()) {
      out.append(special);
    } else {
      append_utf8(out, g_unichar_toupper(static_cast<gunichar>(c)));
    }
  });
}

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

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  // Back to the first byte of the character that the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace ombrelith::text
