// The posting rules in an SQLite store: the tables beside "CHAT", read and
// written inside the posting's own transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "board/store_session.h"

namespace chat::board {

// The rules' tables, two so that every request's reading of the store's
// schema stays short (a page pays for each table and index of the file):
// CHAT_RULES holds the rules the operator set (kind 'rule'), the deny lists
// (kinds 'word' and 'address') and the store's key for hashing addresses
// (kind 'key'); CHAT_RECENT the postings kept for the rules, a few minutes'
// worth, read whole. Harmless to repeat; the key is made once.
inline constexpr const char* kSqliteRulesSchema =
    "CREATE TABLE IF NOT EXISTS CHAT_RULES (\n"
    "  kind  TEXT NOT NULL,\n"
    "  name  TEXT NOT NULL,\n"
    "  value,\n"
    "  PRIMARY KEY (kind, name)\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS CHAT_RECENT (\n"
    "  posted_at   INTEGER NOT NULL,\n"
    "  address_key INTEGER NOT NULL,\n"
    "  content_key INTEGER NOT NULL\n"
    ")";

// Makes the rules' tables on `db` when they are missing, with a new key;
// runs inside the caller's write transaction.
void MakeSqliteRulesTables(sqlite3* db);

// What CheckSqlitePosting found, for RecordSqlitePosting once the message
// is in.
struct CheckedPosting {
  bool keep = false;
  std::int64_t now = 0;
  std::int64_t kept_seconds = 0;
  std::int64_t address_key = 0;
  std::int64_t content_key = 0;
};

// Inside the posting's write transaction on `db`: reads the rules (making
// the tables when missing) and, when a rule needs them, the recent postings;
// runs guard.check (which raises to refuse).
CheckedPosting CheckSqlitePosting(sqlite3* db, const PostingGuard& guard);

// Keeps the posting for the rules and forgets those no rule needs any more.
void RecordSqlitePosting(sqlite3* db, const CheckedPosting& posting);

// The rules as the store holds them (defaults for those never set), with the
// deny lists; the defaults alone when the store has no rules' tables.
store::PostingRules ReadSqliteRules(sqlite3* db);

}  // namespace chat::board
