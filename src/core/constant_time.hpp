// Comparing secrets (OAuth state values, verifiers) in time that does not depend on where they differ.
#pragma once

#include <string_view>

namespace ombrelith {

// Whether the two texts are equal; for equal lengths, the time taken does not tell how much of
// them agrees. The length itself is not secret.
bool equals_constant_time(std::string_view a, std::string_view b);

}  // namespace ombrelith
