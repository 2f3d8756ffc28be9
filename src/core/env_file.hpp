// Environment files: KEY=VALUE lines in the usual dotenv form, found by walking up from the working
// folder and applied without replacing a variable that is already set.
//
// Accepted lines: blank lines; comments starting with '#'; an optional leading `export `; a name of
// letters, digits, '_' and '.' not starting with a digit; '=' with optional blanks around it; then a
// value that is unquoted (trimmed, a " #" starts a comment), single-quoted (literal) or
// double-quoted (with \n \r \t \" \\ \$ escapes). Quoted values may span lines. Nothing is expanded.
#pragma once

#include <filesystem>
#include <optional>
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

// The first regular file of the relative name `relative` in `start`, then in each parent folder of
// `start` in turn up to the root.
std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start,
                                                  const std::filesystem::path& relative);

// Finds `relative` above the working folder, reads it and sets each of its variables that the
// environment does not hold yet. Every failure is silent.
void load(const std::filesystem::path& relative);

// The start-up files: ".env.local", then "../../.env.local".
void load_startup_files();

}  // namespace ombrelith::env_file
