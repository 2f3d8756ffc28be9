// Linear's viewer.
#include "linear/profile.hpp"

#include "core/json.hpp"
#include "linear/graphql.hpp"
#include "linear/token.hpp"

namespace ombrelith::linear {

void to_json(json::Ordered& j, const LinearProfile& profile) {
  j = json::Ordered{{"id", profile.id},
                    {"name", profile.name},
                    {"email", profile.email},
                    {"avatar_url", json::or_null(profile.avatar_url)}};
}

std::string_view viewer_body() { return R"({"query": "{ viewer { id name email avatarUrl } }"})"; }

LinearProfile linear_profile_from(const json::Json& answer) {
  const json::Json* viewer = viewer_of(answer);
  if (viewer == nullptr) return {};
  return LinearProfile{json::string_member(*viewer, "id").value_or(""),
                       json::string_member(*viewer, "name").value_or(""),
                       json::string_member(*viewer, "email").value_or(""), json::string_member(*viewer, "avatarUrl")};
}

Result<LinearProfile> fetch_linear_profile(const LinearApi& api) {
  auto token = get_linear_token();
  if (!token) return fail(std::move(token.error()));
  auto answer = post_graphql(api, *token, viewer_body());
  if (!answer) return fail(std::move(answer.error()));
  return linear_profile_from(*answer);
}

}  // namespace ombrelith::linear
