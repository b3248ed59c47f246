// An open SQLite store: the connection with the statements prepared on it,
// and the one a process keeps from a session to the next when the program
// keeps its connections (store/connection_keeping.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "store/sqlite/sqlite_handle.h"
#include "store/sqlite/sqlite_statement.h"

namespace chat::store::sqlite {

// The store file and its directory as they stand: a kept connection serves
// only while both are the ones it was opened on, unchanged.
struct StoreIdentity {
  platform::FileIdentity file;
  platform::FileIdentity directory;
  bool operator==(const StoreIdentity&) const = default;
};

// The identity of the store at `path`; nullopt when either is missing.
std::optional<StoreIdentity> IdentifyStore(const std::string& path);

// The open store. A session uses it for one board operation, then hands it
// to ReleaseDatabase.
struct SqliteDatabase {
  SqliteDatabase(SqliteHandle opened, std::string file)
      : connection(std::move(opened)), db(connection.get()), path(std::move(file)) {}
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Back to rest for the next operation: no statement running, no
  // transaction open (a failed page leaves its snapshot open). False when
  // the connection cannot get there.
  bool Settle();

  // Declared first, closed last: after the statements prepared on it.
  SqliteHandle connection;
  sqlite3* const db;
  std::string path;
  // Statements are prepared on first use, so a request pays only for those
  // it runs, and kept with the connection.
  std::unique_ptr<Statement> begin, commit, after, before, read, insert;
  // The store's place when the connection was opened or last wrote to it.
  std::optional<StoreIdentity> identity;
  bool wrote = false;
};

// The kept connection when it is on `path` and the store file and its
// directory are still the ones it was opened on, unchanged (same file,
// permissions and owner, not written by anyone else since); else null, and
// a kept connection is closed.
std::unique_ptr<SqliteDatabase> TakeKeptDatabase(const std::string& path);

// Ends a session's use of `database`: closed as a CGI process closes it, or,
// when the program keeps its connections, kept at rest for the next session
// (after a posting its write-ahead log checkpointed and emptied).
void ReleaseDatabase(std::unique_ptr<SqliteDatabase> database);

}  // namespace chat::store::sqlite
