// The JSON types by name only, for headers that take, hold by pointer or return JSON values without
// reading them: nlohmann's forward header costs a small part of the full one (core/json.hpp).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace ombrelith::json {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

}  // namespace ombrelith::json
