// User answers mapped to AuthUser.
#include "auth/user_mapping.hpp"

#include "core/json.hpp"

namespace ombrelith::auth {

std::optional<std::string> string_member(const json::Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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
  return AuthUser{string_member(*source, id_key).value_or(""), string_member(*source, "email").value_or(""),
                  string_member(*source, "name").value_or(""), string_member(*source, avatar_key),
                  std::string(provider)};
}

AuthUser backend_user_from(const json::Json& answer) {
  static const json::Json kNothing;
  const json::Json& meta = answer.is_object() && answer.contains("user_metadata") ? answer["user_metadata"] : kNothing;
  auto name = string_member(meta, "full_name");
  if (!name) name = string_member(meta, "name");
  return AuthUser{string_member(answer, "id").value_or(""), string_member(answer, "email").value_or(""),
                  name.value_or("User"), string_member(meta, "avatar_url"), "google"};
}

}  // namespace ombrelith::auth
