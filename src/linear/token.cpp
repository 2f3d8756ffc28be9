// The Linear access token from the stored session or the Linear link.
#include "linear/token.hpp"

#include "auth/session.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::linear {

Result<std::string> get_linear_token() {
  std::optional<std::string> text;
  std::optional<std::string> link;
  {
    auto db = store::open_local_database();
    if (!db) return fail(std::move(db.error()));
    text = auth::stored_sign_in_text(*db);
    link = store::read_config(*db, store::kLinearLinkTokenKey);
  }
  // A signed-in Linear session comes first; the link serves every other sign-in.
  auto linked = [&](std::string message) -> Result<std::string> {
    if (link && !link->empty()) return *link;
    return fail(std::move(message));
  };
  if (!text) return linked("Not logged in with Linear");
  auto session = auth::view_sign_in(*text);
  if (!session) return linked("Invalid session");
  if (session->provider != "linear") return linked("Not logged in with Linear");
  if (!session->access_token) return fail("No access token");
  return std::move(*session->access_token);
}

}  // namespace ombrelith::linear
