// The signed-in Linear user (data.viewer: id, name, email, avatarUrl) and the fetch_linear_profile
// command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "linear/linear_api.hpp"

namespace ombrelith::linear {

struct LinearProfile {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> avatar_url;

  bool operator==(const LinearProfile&) const = default;
};

void to_json(json::Ordered& j, const LinearProfile& profile);

// The request body, 51 bytes.
std::string_view viewer_body();

// Missing texts are empty; a missing avatar stays absent.
LinearProfile linear_profile_from(const json::Json& answer);

// Command.
Result<LinearProfile> fetch_linear_profile(const LinearApi& api);

}  // namespace ombrelith::linear
