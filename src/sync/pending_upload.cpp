// The held uploads in the store.
#include "sync/pending_upload.hpp"

namespace ombrelith::sync {

Result<std::int64_t> hold_upload(store::Connection& db, const std::string& user_id, const std::string& created_at,
                                 const std::string& body, const std::vector<std::int64_t>& report_ids) {
  std::int64_t id = 0;
  auto held = db.write_transaction([&]() -> Result<void> {
    auto insert = db.prepare("INSERT INTO pending_uploads (user_id, created_at, body) VALUES (?, ?, ?)");
    if (!insert) return fail(std::move(insert.error()));
    Result<void> done = insert->bind(1, std::string_view(user_id));
    if (done) done = insert->bind(2, std::string_view(created_at));
    if (done) done = insert->bind(3, std::string_view(body));
    if (done) done = insert->run();
    if (!done) return done;
    id = db.last_insert_rowid();
    auto tie = db.prepare("UPDATE reports SET pending_upload = ?1 WHERE id = ?2 AND synced = 0");
    if (!tie) return fail(std::move(tie.error()));
    for (std::int64_t report : report_ids) {
      tie->reset();
      done = tie->bind(1, id);
      if (done) done = tie->bind(2, report);
      if (done) done = tie->run();
      if (!done) return done;
    }
    return {};
  });
  if (!held) return fail(std::move(held.error()));
  return id;
}

Result<std::vector<PendingUpload>> held_uploads(store::Connection& db, const std::string& user_id) {
  auto stmt = db.prepare(
      "SELECT p.id, p.user_id, p.created_at, p.body, (SELECT count(*) FROM reports r WHERE r.pending_upload = p.id) "
      "FROM pending_uploads p WHERE p.user_id = ? ORDER BY p.id");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind(1, std::string_view(user_id)); !bound) return fail(std::move(bound.error()));
  std::vector<PendingUpload> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto id = stmt->integer(0);
    auto user = stmt->text(1);
    auto created = stmt->text(2);
    auto body = stmt->text(3);
    if (!id || !user || !created || !body) continue;
    out.push_back(
        PendingUpload{*id, std::move(*user), std::move(*created), std::move(*body), stmt->integer(4).value_or(0)});
  }
  return out;
}

namespace {

// Updates the upload's reports with `update` (its one parameter is the upload's id) and drops the
// upload, in one transaction.
Result<void> settle(store::Connection& db, std::int64_t upload_id, const char* update) {
  return db.write_transaction([&]() -> Result<void> {
    for (const char* sql : {update, "DELETE FROM pending_uploads WHERE id = ?"}) {
      auto stmt = db.prepare(sql);
      if (!stmt) return fail(std::move(stmt.error()));
      if (auto r = stmt->bind(1, upload_id); !r) return r;
      if (auto r = stmt->run(); !r) return r;
    }
    return {};
  });
}

}  // namespace

Result<void> complete_upload(store::Connection& db, std::int64_t upload_id, int attempts) {
  Result<void> done = fail("not attempted");
  for (int attempt = 1; attempt <= attempts && !done; ++attempt)
    done = settle(db, upload_id, "UPDATE reports SET synced = 1, pending_upload = NULL WHERE pending_upload = ?");
  return done;
}

Result<void> release_upload(store::Connection& db, std::int64_t upload_id) {
  return settle(db, upload_id, "UPDATE reports SET pending_upload = NULL WHERE pending_upload = ?");
}

}  // namespace ombrelith::sync
