// The posting rules in an SQLite store: the tables beside "CHAT", read and
// written inside the posting's own transaction, and the operator's changes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/posting_rules.h"

namespace chat::store::sqlite {

// The rules' tables, two so that every request's reading of the store's
// schema stays short (a page pays for each table and index of the file):
// CHAT_RULES holds the rules the operator set (kind 'rule'), the deny lists
// (kinds 'word' and 'address') and the store's key for hashing addresses
// (kind 'key'); CHAT_RECENT the postings kept for the rules, a few minutes'
// worth, read whole. Harmless to repeat.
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

// Makes the rules' tables on `db` when they are missing, and the store's
// key when it has none; runs inside the caller's write transaction.
void MakeRulesTables(sqlite3* db);

// What CheckPosting found, for RecordPosting once the message is in.
struct CheckedPosting {
  bool keep = false;
  std::int64_t now = 0;
  std::int64_t kept_seconds = 0;
  PostingKeys keys;
};

// Inside the posting's write transaction on `db`: reads the rules (making
// the tables when missing) and, when a rule needs them, the recent postings;
// runs guard.check (which raises to refuse).
CheckedPosting CheckPosting(sqlite3* db, const PostingGuard& guard);

// Keeps the posting for the rules and forgets those no rule needs any more.
void RecordPosting(sqlite3* db, const CheckedPosting& posting);

// The rules as the store holds them (defaults for those never set), with the
// deny lists; the defaults alone when the store has no rules' tables.
PostingRules ReadRules(sqlite3* db);

// The operator's changes, each inside the caller's write transaction, the
// tables made first when missing: a rule set to `value`, or back to its
// default (nullopt); a pattern added to or removed from a deny list (true
// when the list changed).
void SetRule(sqlite3* db, const std::string& name, std::optional<RuleValue> value);
bool ChangeDenied(sqlite3* db, const std::string& kind, const std::string& pattern, bool add);

}  // namespace chat::store::sqlite
