// User answers mapped to AuthUser.
#include "auth/user_mapping.hpp"

#include "core/json.hpp"

namespace ombrelith::auth {

AuthUser provider_user_from(std::string_view provider, const json::Json& answer) {
  const json::Json* source = &answer;
  const char* id_key = "sub";
  const char* avatar_key = "picture";
  static const json::Json kNothing;
  if (provider == "linear") {
    const json::Json* viewer = json::find_path(answer, {"data", "viewer"});
    source = viewer != nullptr ? viewer : &kNothing;
    id_key = "id";
    avatar_key = "avatarUrl";
  } else if (provider == "jira") {
    id_key = "account_id";
  }
  return AuthUser{json::string_member(*source, id_key).value_or(""), json::string_member(*source, "email").value_or(""),
                  json::string_member(*source, "name").value_or(""), json::string_member(*source, avatar_key),
                  std::string(provider)};
}

AuthUser backend_user_from(const json::Json& answer) {
  static const json::Json kNothing;
  const json::Json* found = json::find_path(answer, {"user_metadata"});
  const json::Json& meta = found != nullptr ? *found : kNothing;
  auto name = json::string_member(meta, "full_name");
  if (!name) name = json::string_member(meta, "name");
  return AuthUser{json::string_member(answer, "id").value_or(""), json::string_member(answer, "email").value_or(""),
                  name.value_or("User"), json::string_member(meta, "avatar_url"), "google"};
}

}  // namespace ombrelith::auth
