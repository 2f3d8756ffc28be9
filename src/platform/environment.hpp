// The process environment: reading, setting and removing variables.
#pragma once

#include <optional>
#include <string>

namespace ombrelith::platform {

// The variable's value; nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);

// Sets the variable, replacing an earlier value only when `overwrite` is true. Returns whether the
// environment now holds the variable.
bool set_env(const std::string& name, const std::string& value, bool overwrite);

// Removes the variable when it is set.
void unset_env(const std::string& name);

}  // namespace ombrelith::platform
