// Linear's API host from the build's deployment settings.
#include "linear/linear_api.hpp"

#include "build_settings.hpp"

namespace ombrelith::linear {

LinearApi LinearApi::built_in() { return LinearApi{build::kLinearApiUrl}; }

}  // namespace ombrelith::linear
