// The current owner of new reports.
#include "sync/account.hpp"

#include "auth/session.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::sync {

store::ReportOwner current_owner(store::Connection& db) {
  if (auto session = peek_user_session(db)) return store::ReportOwner{session->user_id, session->team_id};
  auto text = auth::stored_sign_in_text(db);
  if (!text) return {};
  auto sign_in = auth::view_sign_in(*text);
  if (!sign_in || !sign_in->user_id) return {};
  return store::ReportOwner{sign_in->user_id, std::nullopt};
}

}  // namespace ombrelith::sync
