// Owning handles of SQLite connections and statements: closed and finalized
// on every path, failures included. The store, chat-admin and the tests hold
// SQLite through these.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace chat::store {

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using SqliteStatementHandle = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// What opening gives: the connection, and SQLite's result code.
struct SqliteOpening {
  SqliteHandle db;
  int code = SQLITE_OK;
};

// sqlite3_open_v2 of `path` with `flags`. After a failure the
// handle still holds SQLite's message for it (null only when SQLite had no
// memory for a connection).
inline SqliteOpening OpenSqlite(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  return {SqliteHandle(db), code};
}

// SQLite's message for the last failure on `db`.
inline std::string SqliteMessage(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace chat::store
