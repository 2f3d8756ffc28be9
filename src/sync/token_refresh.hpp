// Renewing the backend access token with the refresh-token grant, and storing the renewed session.
#pragma once

#include "core/result.hpp"
#include "store/connection.hpp"
#include "sync/backend_settings.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::sync {

// POST /auth/v1/token?grant_type=refresh_token with the session's refresh token. The renewed
// session is stored on `db` and returned, provided the stored session still has the same user and
// tokens as `session`; otherwise the renewed tokens are dropped. When the refresh fails (or its
// tokens are dropped) and the store meanwhile holds a session of the same user with other tokens,
// that session is returned instead. Never retries; callers decide when to refresh.
Result<UserSession> refresh_backend_token(const Backend& backend, store::Connection& db, const UserSession& session);

}  // namespace ombrelith::sync
