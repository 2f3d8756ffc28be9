// One GraphQL request to Linear: a POST of a fixed body to /graphql with the access token, and the
// answer read as JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "linear/linear_api.hpp"

namespace ombrelith::linear {

// The body is sent byte for byte. Fails with "Linear API error: {transport error}", "Linear API
// failed: {status}" for an answer outside 200-299, or the reader's complaint for a body that is not
// JSON.
Result<json::Json> post_graphql(const LinearApi& api, std::string_view token, std::string_view body);

// The value at data.viewer, or nothing when the path is not there.
const json::Json* viewer_of(const json::Json& answer);

}  // namespace ombrelith::linear
