// Whose work is being recorded: the account a new report belongs to and the team active for it, and
// the account whose reports the window shows.
#pragma once

#include <optional>
#include <string>

#include "store/connection.hpp"
#include "store/reports.hpp"

namespace ombrelith::sync {

// The hosted-backend user and its active team when a backend session is stored; else the signed-in
// user of the sign-in session with no team; else nobody. Read without writing and without log lines.
store::ReportOwner current_owner(store::Connection& db);

}  // namespace ombrelith::sync
