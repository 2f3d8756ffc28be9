// SQLite connection and statement wrappers.
#include "store/connection.hpp"

#include <sqlite3.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "store/damage.hpp"

namespace ombrelith::store {

bool is_store_fault(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
      return true;
    default:
      return false;
  }
}

void StoreFault::note(int code, const std::string& message) {
  int primary = code & 0xff;
  if ((primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) && !store.empty() && note_store_damage(store, message))
    log::info("Store", "{}", damage_message(store, message));
  if (first || !is_store_fault(code)) return;
  first = message;
  this->code = code & 0xff;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      fault_(std::exchange(other.fault_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    fault_ = std::exchange(other.fault_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::string Statement::error(int code) const {
  std::string message = sqlite3_errmsg(db_);
  if (fault_ != nullptr) fault_->note(code, message);
  return message;
}

Result<void> Statement::bind(int index, std::string_view text) {
  if (int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      rc != SQLITE_OK)
    return fail(error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<bool> Statement::step() {
  if (fault_ != nullptr && sqlite3_stmt_readonly(stmt_) == 0)
    if (auto refused = refuse_if_damaged(fault_->store); !refused) return fail(std::move(refused.error()));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error(rc));
}

Result<void> Statement::run() {
  auto r = step();
  if (!r) return fail(std::move(r.error()));
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::reset_keeping_bindings() { sqlite3_reset(stmt_); }

std::optional<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) return std::string();
  // The text is read by its length: a NUL character is part of it.
  std::string_view value(bytes, static_cast<std::size_t>(size));
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int32_t> Statement::integer32(int column) const {
  auto v = integer(column);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<Connection> Connection::open(const std::filesystem::path& path) {
  // The store holds sign-in tokens: a file we create is readable by its owner only. SQLite gives
  // its journal files the same permissions as the database file.
  platform::create_private_file(path);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(std::move(message));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db, path);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), fault_(std::move(other.fault_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    fault_ = std::move(other.fault_);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close(db_); }

std::string Connection::fail_text(int code) {
  std::string message = error_message();
  fault_->note(code, message);
  return message;
}

Result<void> Connection::exec(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail); rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(fail_text(rc));
    }
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (stmt == nullptr) continue;  // nothing but blanks or a comment
    Statement statement(db_, stmt, fault_.get());
    for (;;) {
      auto row = statement.step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
    }
  }
  return {};
}

Result<void> Connection::write_transaction(const std::function<Result<void>()>& work) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  Result<void> done = work();
  if (done) done = exec("COMMIT");
  if (!done) (void)exec("ROLLBACK");
  return done;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr); rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(fail_text(rc));
  }
  return Statement(db_, stmt, fault_.get());
}

Result<void> Connection::healthy() const {
  if (!fault_) return {};
  if (const auto& first = fault_->first) return fail(*first);
  return {};
}

Result<void> Connection::quick_check() {
  auto stmt = prepare("PRAGMA quick_check");
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail("the integrity check gave no answer");
  auto verdict = stmt->text(0);
  if (verdict && *verdict == "ok") return {};
  return fail(verdict.value_or("the integrity check's answer is unreadable"));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

}  // namespace ombrelith::store
