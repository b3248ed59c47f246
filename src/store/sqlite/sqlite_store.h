// The message store in an SQLite file: opening it, and making a new one.
#pragma once

#include <memory>
#include <string>

#include "store/store_session.h"

namespace chat::store {

// Opens the existing file at `path` read-write (never creating it)
// with a busy timeout; raises SQLite's code and message when it cannot.
// When the program keeps its connections (KeepConnectionsOpen), gives the
// kept connection instead while the file at `path` and its directory are
// the ones it was opened on and unchanged: a store file that was replaced or
// removed, written since by another hand (another process's checkpoint
// included), or whose permissions or owner (or its directory's) changed, is
// opened afresh, so that it fails or serves exactly as it would for a new
// process. A kept connection comes back at rest (no statement running, no
// transaction open); after a posting its write-ahead log was checkpointed
// and emptied.
std::unique_ptr<StoreSession> OpenSqliteSession(const std::string& path);

// Makes the store at `path`: the file when it is missing, WAL journal mode
// (kept in the file: the board's readers and its one writer then proceed
// without waiting on each other), the table CHAT and the posting rules'
// tables (sqlite_posting_rules.h) when they are missing; harmless on a store
// that exists. Raises SQLite's code, with the step that failed and SQLite's
// message ("cannot open: ...", "setting WAL journal mode: ...", "creating
// table CHAT: ...", "creating the posting rules' tables: ...") as the
// description.
void CreateSqliteStore(const std::string& path);

// The table of a new store; harmless to repeat.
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
