// The store connection: one SQLite connection per operation, opened read-write (creating the file
// when it is missing), with a 5000 ms busy timeout, closed when it goes out of scope. Statements are
// RAII too, and SQL text never carries outside values: they are bound as parameters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ombrelith::store {

inline constexpr int kBusyTimeoutMs = 5000;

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

  // Advances one row: true when a row is there, false when the statement is done.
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
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string error() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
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

  // Runs one or more statements with no parameters.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  std::string error_message() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace ombrelith::store
