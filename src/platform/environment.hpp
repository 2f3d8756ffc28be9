// The process environment: reading, setting and removing variables.
#pragma once

#include <optional>
#include <string>

namespace ombrelith::platform {

// The variable's value; nothing when it is not set. A variable moved out by `hold_secret_variables`
// is still found here.
std::optional<std::string> get_env(const std::string& name);

// The variable's value when it is set and is UTF-8 text; nothing otherwise.
std::optional<std::string> get_utf8_env(const std::string& name);

// Moves the sign-in clients' secrets (every VITE_*_SECRET variable) out of the process environment
// into memory, so that no process started afterwards (the web engine's among them) inherits them.
// Called once at start-up, before any other thread or process exists.
void hold_secret_variables();

// Sets the variable, replacing an earlier value only when `overwrite` is true. Returns whether the
// environment now holds the variable.
bool set_env(const std::string& name, const std::string& value, bool overwrite);

// Removes the variable when it is set (a held one included).
void unset_env(const std::string& name);

}  // namespace ombrelith::platform
