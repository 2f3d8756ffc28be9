// Environment-file parser.
#include "core/env_file.hpp"

#include <optional>

namespace ombrelith::env_file {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// A cursor over the whole text; lines end at '\n', and a '\r' before it is dropped.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  char take() { return text_[pos_++]; }
  bool at_line_end() const { return done() || peek() == '\n' || (peek() == '\r' && next_is('\n')); }
  void skip_blanks() {
    while (!done() && is_blank(peek())) ++pos_;
  }
  void skip_line_end() {
    if (peek() == '\r') ++pos_;
    if (peek() == '\n') ++pos_;
  }
  // The rest of the current line, without its line end.
  std::string_view rest_of_line() {
    std::size_t start = pos_;
    while (!at_line_end()) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool starts_with(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }
  void advance(std::size_t n) { pos_ += n; }

 private:
  bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// After a value: only blanks, then optionally a comment, then the line end.
bool finish_line(Reader& r) {
  r.skip_blanks();
  if (r.peek() == '#') r.rest_of_line();
  if (!r.at_line_end()) return false;
  r.skip_line_end();
  return true;
}

std::optional<std::string> single_quoted(Reader& r) {
  r.take();  // opening quote
  std::string value;
  while (!r.done()) {
    char c = r.take();
    if (c == '\'') return value;
    if (c == '\r' && r.peek() == '\n') continue;
    value.push_back(c);
  }
  return std::nullopt;  // unterminated
}

std::optional<std::string> double_quoted(Reader& r) {
  r.take();  // opening quote
  std::string value;
  while (!r.done()) {
    char c = r.take();
    if (c == '"') return value;
    if (c == '\r' && r.peek() == '\n') continue;
    if (c == '\\' && !r.done()) {
      char e = r.take();
      switch (e) {
        case 'n':
          value.push_back('\n');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case 't':
          value.push_back('\t');
          break;
        case '"':
        case '\\':
        case '$':
        case '\'':
          value.push_back(e);
          break;
        default:
          value.push_back('\\');
          value.push_back(e);
          break;
      }
      continue;
    }
    value.push_back(c);
  }
  return std::nullopt;  // unterminated
}

// `after_blank`: blanks stood between '=' and the value.
std::string unquoted(Reader& r, bool after_blank) {
  std::string_view line = r.rest_of_line();
  // A '#' after a blank begins a comment.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 ? after_blank : is_blank(line[i - 1]))) {
      line = line.substr(0, i);
      break;
    }
  }
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return std::string(line);
}

// One assignment starting at a non-blank character; nothing when the line is malformed.
std::optional<Variable> assignment(Reader& r) {
  if (r.starts_with("export")) {
    Reader probe = r;
    probe.advance(6);
    if (is_blank(probe.peek())) {
      probe.skip_blanks();
      r = probe;
    }
  }
  if (!is_name_start(r.peek())) return std::nullopt;
  Variable v;
  while (is_name_char(r.peek())) v.name.push_back(r.take());
  r.skip_blanks();
  if (r.peek() != '=') return std::nullopt;
  r.take();
  bool after_blank = is_blank(r.peek());
  r.skip_blanks();
  if (r.peek() == '\'' || r.peek() == '"') {
    auto value = r.peek() == '\'' ? single_quoted(r) : double_quoted(r);
    if (!value || !finish_line(r)) return std::nullopt;
    v.value = std::move(*value);
  } else {
    v.value = unquoted(r, after_blank);
    r.skip_line_end();
  }
  // A value the environment cannot hold makes the line unusable.
  if (v.value.find('\0') != std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

std::vector<Variable> parse(std::string_view text) {
  std::vector<Variable> out;
  Reader r(text);
  while (!r.done()) {
    r.skip_blanks();
    if (r.at_line_end()) {
      r.skip_line_end();
      continue;
    }
    if (r.peek() == '#') {
      r.rest_of_line();
      r.skip_line_end();
      continue;
    }
    auto v = assignment(r);
    if (!v) break;
    out.push_back(std::move(*v));
  }
  return out;
}

namespace {

// Refused by prefix: every variable of these families.
constexpr std::string_view kRefusedPrefixes[] = {
    "LD_",          // the dynamic loader: LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT
    "GTK_",         // GTK_MODULES, GTK_PATH, GTK_IM_MODULE, GTK_EXE_PREFIX
    "GTK3_",        // GTK3_MODULES
    "GDK_PIXBUF_",  // image loader modules
    "GIO_",         // GIO_EXTRA_MODULES, GIO_MODULE_DIR, GIO_USE_VFS
    "GSETTINGS_",   // GSETTINGS_BACKEND loads a module
    "GST_",         // GStreamer plug-in paths and registry
    "WEBKIT_",      // the web engine's executables, bundles, inspector
    "GIT_",         // what git runs and which configuration it reads
    "XDG_",         // where desktop entries, handlers and configuration are looked for
    "OPENSSL_",     // OPENSSL_CONF, OPENSSL_MODULES, OPENSSL_ENGINES
    "LIBGL_",       // GL drivers
    "MESA_",        // GL drivers and their loader
    "__EGL_",       // EGL vendor libraries
    "__GLX_",       // GLX vendor libraries
    "VK_",          // Vulkan drivers and layers
    "GBM_",         // buffer-manager back ends
    "LIBVA_",       // video drivers
    "MALLOC_",      // the allocator's tunables
};

// Refused by exact name.
constexpr std::string_view kRefusedNames[] = {
    "PATH",          "HOME",     "GCONV_PATH", "GLIBC_TUNABLES",  "LOCPATH",
    "NLSPATH",       "BASH_ENV", "ENV",        "SHELLOPTS",       "BASHOPTS",
    "IFS",           "PS4",      "BROWSER",    "GI_TYPELIB_PATH",
    "SSLKEYLOGFILE",  // the HTTP client would write its TLS traffic secrets there
};

}  // namespace

bool is_refused_name(std::string_view name) {
  for (std::string_view prefix : kRefusedPrefixes)
    if (name.starts_with(prefix)) return true;
  for (std::string_view exact : kRefusedNames)
    if (name == exact) return true;
  return false;
}

}  // namespace ombrelith::env_file
