// SQLite queries of chat-admin's file-level subcommands.
#include "sqlite_queries.h"

#include "command_line.h"

namespace chat::admin {

store::SqliteStatementHandle Prepare(sqlite3* db, const std::string& what, const char* sql) {
  sqlite3_stmt* prepared = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr);
  // Wrapped before the result is checked, so the handle owns whatever prepare stored, also when
  // the next line throws.
  store::SqliteStatementHandle statement(prepared);
  if (rc != SQLITE_OK) throw CommandFailure(what + ": " + store::SqliteMessage(db));
  return statement;
}

// Only the first column of the first row is read; a NULL there gives "", and no row at all is a
// failure.
std::string QueryText(sqlite3* db, const std::string& what, const char* sql) {
  const store::SqliteStatementHandle statement = Prepare(db, what, sql);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) throw CommandFailure(what + ": " + store::SqliteMessage(db));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  return text != nullptr ? text : "";
}

// A schema check: sqlite_sequence exists once any AUTOINCREMENT table has been made, whichever
// table that is.
bool KeepsIdCounter(sqlite3* db, const std::string& what) {
  return QueryText(db, what,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'") != "0";
}

// The higher of CHAT's sqlite_sequence entry and its largest id: seq 120 with largest id 95 gives
// 120; without sqlite_sequence only the largest id counts.
std::int64_t SqliteIdCounter(sqlite3* db, const std::string& what) {
  const store::SqliteStatementHandle statement =
      Prepare(db, what,
              KeepsIdCounter(db, what)
                  ? "SELECT max(COALESCE((SELECT max(seq) FROM sqlite_sequence WHERE name = 'CHAT' COLLATE NOCASE), "
                    "0), COALESCE((SELECT max(id) FROM CHAT), 0))"
                  : "SELECT COALESCE(max(id), 0) FROM CHAT");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) throw CommandFailure(what + ": " + store::SqliteMessage(db));
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace chat::admin
