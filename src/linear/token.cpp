// The Linear access token from the stored session.
#include "linear/token.hpp"

#include "core/json.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::linear {

Result<std::string> get_linear_token() {
  std::optional<std::string> text;
  {
    auto db = store::open_local_database();
    if (!db) return fail(std::move(db.error()));
    text = store::read_config(*db, "auth_session");
  }
  if (!text) return fail("Not logged in with Linear");
  auto session = json::Json::parse(*text, nullptr, false);
  if (session.is_discarded()) return fail("Invalid session");
  if (!session.is_object()) return fail("Not logged in with Linear");
  auto provider = session.find("provider");
  if (provider == session.end() || !provider->is_string() || provider->get<std::string>() != "linear")
    return fail("Not logged in with Linear");
  auto token = session.find("access_token");
  if (token == session.end() || !token->is_string()) return fail("No access token");
  return token->get<std::string>();
}

}  // namespace ombrelith::linear
