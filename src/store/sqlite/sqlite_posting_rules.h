// The posting rules in an SQLite store: their table beside "CHAT", read and
// written inside the posting's own transaction, and the operator's changes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/posting_rules.h"

namespace chat::store::sqlite {

// The rules' table, one, plain and declared in few words, because every
// request's first statement reads the store's whole schema and pays for
// each table, column, index and word of it: two tables with a primary key
// cost a page 35,000 instructions, this one 11,000. It holds the rules the
// operator set (kind 'rule': the rule's name, its number), the deny lists
// (kinds 'word' and 'address': the pattern), the store's key for hashing
// addresses (kind 'key': its 16 bytes), and what the rules remember of
// recent postings, kept only as long as the longest rule needs them: for
// each posting a row 'posted' (the keyed hash of its address, its time) and
// a row 'said' (the keyed hash of its name and message, its time). Read
// whole, in one statement: a few rows, a few thousand in a flood. Harmless
// to repeat.
inline constexpr const char* kSqliteRulesSchema = "CREATE TABLE IF NOT EXISTS CHAT_RULES (kind, name, value)";

// Makes the rules' table on `db` when it is missing, and the store's key
// when it has none; runs inside the caller's write transaction.
void MakeRulesTable(sqlite3* db);

// What CheckPosting found, for RecordPosting once the message is in.
struct CheckedPosting {
  bool keep = false;
  std::int64_t now = 0;
  std::int64_t kept_seconds = 0;
  PostingKeys keys;
  // Whether a posting kept has passed the longest rule's time.
  bool forgets = false;
};

// Inside the posting's write transaction on `db`: reads the rules (making
// the table when missing) and, when a rule needs them, the recent postings;
// runs guard.check (which raises to refuse).
CheckedPosting CheckPosting(sqlite3* db, const PostingGuard& guard);

// Keeps the posting for the rules and forgets those no rule needs any more.
void RecordPosting(sqlite3* db, const CheckedPosting& posting);

// The rules as the store holds them (defaults for those never set), with the
// deny lists; the defaults alone when the store has no rules' table.
PostingRules ReadRules(sqlite3* db);

// The operator's changes, each inside the caller's write transaction, the
// table made first when missing: a rule set to `value`, or back to its
// default (nullopt); a pattern added to or removed from a deny list (true
// when the list changed).
void SetRule(sqlite3* db, const std::string& name, std::optional<RuleValue> value);
bool ChangeDenied(sqlite3* db, const std::string& kind, const std::string& pattern, bool add);

}  // namespace chat::store::sqlite
