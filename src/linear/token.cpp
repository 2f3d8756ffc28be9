// The Linear access token from the stored session or the Linear link.
#include "linear/token.hpp"

#include "core/json.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::linear {

Result<std::string> get_linear_token() {
  std::optional<std::string> text;
  std::optional<std::string> link;
  {
    auto db = store::open_local_database();
    if (!db) return fail(std::move(db.error()));
    text = store::read_config(*db, "auth_session");
    link = store::read_config(*db, store::kLinearLinkTokenKey);
  }
  // A signed-in Linear session comes first; the link serves every other sign-in.
  auto linked = [&](std::string message) -> Result<std::string> {
    if (link && !link->empty()) return *link;
    return fail(std::move(message));
  };
  if (!text) return linked("Not logged in with Linear");
  auto session = json::Json::parse(*text, nullptr, false);
  if (session.is_discarded()) return linked("Invalid session");
  if (!session.is_object()) return linked("Not logged in with Linear");
  auto provider = session.find("provider");
  if (provider == session.end() || !provider->is_string() || provider->get<std::string>() != "linear")
    return linked("Not logged in with Linear");
  auto token = session.find("access_token");
  if (token == session.end() || !token->is_string()) return fail("No access token");
  return token->get<std::string>();
}

}  // namespace ombrelith::linear
