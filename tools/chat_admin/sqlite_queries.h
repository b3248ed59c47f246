// Small SQLite queries shared by the subcommands that handle store files
// themselves (backup, restore); failures become CommandFailure naming what
// was being read.
#pragma once

#include <cstdint>
#include <string>

#include "store/sqlite/sqlite_handle.h"

namespace chat::admin {

// `sql` prepared on `db`; raises naming `what`.
store::SqliteStatementHandle Prepare(sqlite3* db, const std::string& what, const char* sql);

// The one text that `sql` gives; raises naming `what`.
std::string QueryText(sqlite3* db, const std::string& what, const char* sql);

// The store's id counter: the highest id the table CHAT of `db` has
// given out, kept by AUTOINCREMENT in sqlite_sequence, and never below an id
// it holds; 0 when none. Raises naming `what`.
std::int64_t SqliteIdCounter(sqlite3* db, const std::string& what);

// True when `db` holds sqlite_sequence, where AUTOINCREMENT keeps
// the id counter; a table CHAT made by hand without it has none.
bool KeepsIdCounter(sqlite3* db, const std::string& what);

}  // namespace chat::admin
