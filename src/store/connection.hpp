// The store connection: one SQLite connection per operation, opened read-write (creating the file
// when it is missing), with a 5000 ms busy timeout, closed when it goes out of scope. Statements are
// RAII too, and SQL text never carries outside values: they are bound as parameters.
//
// A connection remembers the first fault of the store itself that any of its statements met: busy
// or locked past the timeout, an I/O error, a full disk, a read-only or damaged file. Readers that
// answer "nothing there" for a missing row check it, so that a store they could not read is
// reported as the failure it is and never as "no session" or "no rows".
//
// A statement that finds the file damaged makes it known as damaged to the whole process
// (store/damage), and a statement that would write to a store known to be damaged fails with the
// damage message without running: no writer changes a damaged file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ombrelith::store {

inline constexpr int kBusyTimeoutMs = 5000;

// The first store fault a connection met (see above); shared by the connection and its statements.
struct StoreFault {
  std::filesystem::path store;  // the file the connection opened
  std::optional<std::string> first;
  int code = 0;  // the primary SQLite result code of `first`
  // Records `message` when `code` (an SQLite result code) is a fault of the store and none is
  // recorded yet. A mistake in a statement (a missing table, say) is not one. A damaged file is
  // also made known to the process.
  void note(int code, const std::string& message);
};

// Whether an SQLite result code (primary or extended) is a fault of the store rather than of a
// statement.
bool is_store_fault(int code);

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind_null(int index);
  Result<void> bind(int index, const std::optional<std::string>& text);

  // Advances one row: true when a row is there, false when the statement is done. A statement that
  // would write fails with the damage message, unrun, when the store is known to be damaged.
  Result<bool> step();
  // Runs a statement that yields no rows.
  Result<void> run();
  // Makes the statement ready to run again, with new bindings.
  void reset();
  // Makes the statement ready to run again with the same bindings.
  void reset_keeping_bindings();

  // Column readers, numbered from 0. Each gives nothing when the value is NULL or of another type;
  // text must also be valid UTF-8, and is read by its length (NUL characters included).
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> integer(int column) const;
  std::optional<std::int32_t> integer32(int column) const;
  // Whether the value is NULL.
  bool is_null(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, StoreFault* fault) : db_(db), stmt_(stmt), fault_(fault) {}
  // The connection's error text, noted as a store fault when it is one.
  std::string error(int code) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  StoreFault* fault_ = nullptr;  // the connection's; statements never outlive their connection
};

class Connection {
 public:
  // Opens (and creates when missing, readable by the owner only) the store file at `path`.
  // The folder must exist. A failure carries SQLite's own message.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements with no parameters, each as a Statement (so a write to a damaged
  // store is refused); stops at the first failure.
  Result<void> exec(std::string_view sql);
  // Runs `work` in one write transaction (BEGIN IMMEDIATE ... COMMIT): either everything it wrote
  // is stored, or, when it or the commit fails, nothing is, and the failure is returned.
  Result<void> write_transaction(const std::function<Result<void>()>& work);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  std::string error_message() const;

  // Fails with the first store fault met on this connection; succeeds when there was none.
  Result<void> healthy() const;
  // The primary SQLite result code of that fault; 0 when there was none.
  int fault_code() const { return fault_ ? fault_->code : 0; }

  // Runs SQLite's quick integrity check: fails with its first finding (or its own failure) when the
  // file is damaged or cannot be checked.
  Result<void> quick_check();

 private:
  Connection(sqlite3* db, std::filesystem::path path)
      : db_(db), fault_(std::make_unique<StoreFault>(StoreFault{std::move(path), std::nullopt, 0})) {}
  std::string fail_text(int code);
  sqlite3* db_ = nullptr;
  std::unique_ptr<StoreFault> fault_;
};

}  // namespace ombrelith::store
