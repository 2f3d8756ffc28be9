// Environment files: KEY=VALUE lines in the usual dotenv form. This is the parser; finding and
// applying the files is the platform's (platform/env_files.hpp).
//
// Accepted lines: blank lines; comments starting with '#'; an optional leading `export `; a name of
// letters, digits, '_' and '.' not starting with a digit; '=' with optional blanks around it; then a
// value that is unquoted (trimmed, a " #" starts a comment), single-quoted (literal) or
// double-quoted (with \n \r \t \" \\ \$ escapes). Quoted values may span lines. Nothing is expanded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrelith::env_file {

struct Variable {
  std::string name;
  std::string value;
  bool operator==(const Variable&) const = default;
};

// The variables of `text` in file order, up to (not including) its first line that cannot be parsed.
std::vector<Variable> parse(std::string_view text);

// Whether a file may not set the variable `name`: names that make this process, its web engine or
// the programs it starts load code or choose what they run (the dynamic loader, GTK, GIO and
// GStreamer modules, the web engine's own settings, PATH, git, the shell that xdg-open runs in, the
// desktop's handler folders), and HOME, which decides where all of those are looked for.
bool is_refused_name(std::string_view name);

}  // namespace ombrelith::env_file
