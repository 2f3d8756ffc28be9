// User answers mapped to AuthUser.
#include "auth/user_mapping.hpp"

namespace ombrelith::auth {

AuthUser provider_user_from(std::string_view provider, const json::Json& answer) {
  const json::Json* source = &answer;
  const char* id_key = "sub";
  const char* avatar_key = "picture";
  static const json::Json kNothing;
  if (provider == "linear") {
    source = &kNothing;
    if (answer.is_object() && answer.contains("data") && answer["data"].is_object() &&
        answer["data"].contains("viewer"))
      source = &answer["data"]["viewer"];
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
  const json::Json& meta = answer.is_object() && answer.contains("user_metadata") ? answer["user_metadata"] : kNothing;
  auto name = json::string_member(meta, "full_name");
  if (!name) name = json::string_member(meta, "name");
  return AuthUser{json::string_member(answer, "id").value_or(""), json::string_member(answer, "email").value_or(""),
                  name.value_or("User"), json::string_member(meta, "avatar_url"), "google"};
}

}  // namespace ombrelith::auth
