// The message store in an SQLite file.
#pragma once

#include <memory>
#include <string>

#include "store/store_session.h"

namespace chat::store {

// Opens the existing file at `path` read-write (never creating it)
// with a busy timeout; raises SQLite's code and message when it cannot.
// Once KeepSqliteStoreOpen was called, gives the kept connection instead
// while the file at `path` and its directory are the ones it was opened
// on and unchanged.
std::unique_ptr<StoreSession> OpenSqliteSession(const std::string& path);

// From now on the process keeps its open store, the connection
// and its prepared statements, from one board operation and request to the
// next, for a long-lived process (chat.fcgi). Each operation gets it back at
// rest (no statement running, no transaction open); after a posting the
// write-ahead log is checkpointed and emptied. A store file that was
// replaced or removed, written since by another hand (another process's
// checkpoint included), or whose permissions or owner (or its directory's)
// changed, is opened afresh, so that it fails or serves exactly as it would
// for a new process.
void KeepSqliteStoreOpen();

// The table of a new store; harmless to repeat. (chat-admin init, which makes
// stores, also sets WAL journal mode.)
inline constexpr const char* kSqliteSchema =
    "CREATE TABLE IF NOT EXISTS CHAT (\n"
    "  id       INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  Name     TEXT NOT NULL,\n"
    "  address  TEXT NOT NULL,\n"
    "  kakikomi TEXT NOT NULL,\n"
    "  Time     TEXT NOT NULL\n"
    ")";

// How long a connection waits for another process's write lock.
inline constexpr int kBusyTimeoutMilliseconds = 30000;

}  // namespace chat::store
