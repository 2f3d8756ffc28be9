// The Linear command adapters: the build's API hosts.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "linear/issues.hpp"
#include "linear/profile.hpp"

namespace ombrelith::commands {

Result<std::vector<linear::LinearTask>> fetch_linear_tasks();
Result<linear::LinearProfile> fetch_linear_profile();

}  // namespace ombrelith::commands
