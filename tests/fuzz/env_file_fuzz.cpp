// The environment-file reader: every variable read has a well-formed name and a value the
// environment can hold, the refusal rule takes every name, and the variables written back as
// double-quoted lines read back the same.
#include <string>

#include "core/env_file.hpp"
#include "fuzz_check.hpp"

using namespace ombrelith;
using fuzz::check;

namespace {

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"':
      case '\\':
      case '$':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\n':
        out.append("\\n");
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto variables = env_file::parse(fuzz::as_text(data, size));
  std::string written;
  for (const auto& v : variables) {
    check(!v.name.empty() && name_start(v.name.front()), "a name starts with a letter or '_'");
    for (char c : v.name) check(name_char(c), "a name holds letters, digits, '_' and '.'");
    check(v.value.find('\0') == std::string::npos, "a value holds no NUL");
    (void)env_file::is_refused_name(v.name);
    written += v.name + "=" + double_quoted(v.value) + "\n";
  }
  check(env_file::parse(written) == variables, "variables written back read the same");
  return 0;
}
