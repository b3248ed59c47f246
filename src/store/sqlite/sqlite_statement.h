// SQLite statements as the SQLite store runs them: every value bound by
// name, each statement reset after use so that it holds no lock, and every
// failure raised as the store's failure with SQLite's code and message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite/sqlite_handle.h"
#include "store/store_failure.h"

namespace chat::store::sqlite {

// The directory of the file at `path` ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// SQLite's failure on `db` (or `code` when there is no connection), with
// what the system shows wrong with the place of the store at `path` for an
// I/O or open failure (a read-only file system, a full disk, a directory it
// may not write, a file-size limit), which SQLite reports only as "disk I/O
// error" or "unable to open database file".
StoreFailure SqliteFailure(sqlite3* db, int code, const std::string& path);
// The same for the store file that `db` has open.
StoreFailure SqliteFailure(sqlite3* db, int code);

// A prepared statement; a failed step resets it before raising.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares `sql` on `db`, to be kept (SQLITE_PREPARE_PERSISTENT).
  void Prepare(sqlite3* db, const char* sql);
  // As Prepare, but false (and nothing prepared) when `sql` names a table
  // the store does not have.
  bool PrepareUnlessTableMissing(sqlite3* db, const char* sql);
  // `name` is a parameter's name as a literal (":id"): the last one looked
  // up is remembered by its address, which a page binds again and again.
  void BindInteger(const char* name, std::int64_t value);
  void BindText(const char* name, const std::string& utf8);
  void BindBytes(const char* name, std::string_view bytes);
  // Steps once; true when a row came back.
  bool Step();
  std::int64_t Integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
  // Valid until the statement steps or is reset.
  std::string_view Text(int column) const;
  std::string_view Bytes(int column) const;
  void Reset();
  // Runs a statement that gives no row to read.
  void Run();
  // Runs a statement that gives at most one integer; nullopt when none.
  std::optional<std::int64_t> OptionalInteger();

 private:
  int Index(const char* name);
  void Check(int rc);

  sqlite3* db_ = nullptr;
  SqliteStatementHandle stmt_;
  const char* last_name_ = nullptr;
  int last_index_ = 0;
};

// Runs a fixed statement that takes no value.
void Execute(sqlite3* db, const char* sql);

// Runs `body` between `begin` and COMMIT; rolls back when it fails.
template <typename Body>
auto InTransaction(sqlite3* db, const char* begin, Body&& body) {
  Execute(db, begin);
  try {
    auto result = body();
    Execute(db, "COMMIT");
    return result;
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace chat::store::sqlite
