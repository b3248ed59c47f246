// The SQLite store's session: the board's cursor reads and postings and the
// operator's operations, as statements on one open store.
#pragma once

#include <memory>

#include "store/sqlite/sqlite_database.h"
#include "store/store_session.h"

namespace chat::store::sqlite {

// A session on `database`, which it hands to ReleaseDatabase when it ends.
std::unique_ptr<StoreSession> NewSqliteSession(std::unique_ptr<SqliteDatabase> database);

}  // namespace chat::store::sqlite
