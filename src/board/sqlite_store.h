// The message store in an SQLite file.
#pragma once

#include <memory>
#include <string>

#include "board/store_session.h"

namespace chat::board {

// Opens the existing file at `path` read-write (never creating it)
// with a busy timeout; raises SQLite's code and message when it cannot.
std::unique_ptr<StoreSession> OpenSqliteSession(const std::string& path);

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

}  // namespace chat::board
