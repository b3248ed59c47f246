// The posting rules' statements on SQLite; every value is bound. Every write
// runs inside the caller's BEGIN IMMEDIATE, one writer at a time, which is
// what keeps a kind and name to one row where one is meant (the table
// declares no key: see kSqliteRulesSchema).
#include "store/sqlite/sqlite_posting_rules.h"

#include <string_view>

#include "store/sqlite/sqlite_statement.h"

namespace chat::store::sqlite {
namespace {

// What CHAT_RULES holds besides the recent postings; nullopt when the table
// is missing.
std::optional<StoredRules> ReadStoredRules(sqlite3* db) {
  Statement s;
  if (!s.PrepareUnlessTableMissing(db, "SELECT kind, name, value FROM CHAT_RULES WHERE kind NOT IN ('posted', 'said')"))
    return std::nullopt;
  StoredRules stored;
  while (s.Step()) {
    const std::string_view kind = s.Text(0);
    stored.TakeRow(kind, s.Text(1), s.Integer(2), kind == kKeyKind ? s.Bytes(2) : std::string_view());
  }
  return stored;
}

}  // namespace

void MakeRulesTable(sqlite3* db) {
  Execute(db, kSqliteRulesSchema);
  const platform::HashKey key = platform::NewHashKey();
  Statement s;
  s.Prepare(db,
            "INSERT INTO CHAT_RULES (kind, name, value) SELECT 'key', 'address hash', :key "
            "WHERE NOT EXISTS (SELECT 1 FROM CHAT_RULES WHERE kind = 'key')");
  s.BindBytes(":key", std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  s.Run();
}

PostingRules ReadRules(sqlite3* db) {
  std::optional<StoredRules> stored = ReadStoredRules(db);
  return stored ? std::move(stored->rules) : DefaultPostingRules();
}

CheckedPosting CheckPosting(sqlite3* db, const PostingGuard& guard) {
  std::optional<StoredRules> stored = ReadStoredRules(db);
  if (!stored || !stored->key) {
    // A store made before the rules, or by plain SQL: the table is made now,
    // inside this write transaction, so that of many processes posting at
    // once exactly one makes it.
    MakeRulesTable(db);
    stored = ReadStoredRules(db);
    if (!stored || !stored->key)
      throw StoreFailure(SQLITE_CORRUPT, u"the store's key for the posting rules cannot be read");
  }
  const PostingRules& rules = stored->rules;
  CheckedPosting checked;
  checked.now = guard.now;
  RecentPostings recent;
  if (rules.NeedsRecentPostings()) {
    checked.keep = true;
    checked.kept_seconds = RecentPostingsKeptSeconds(rules);
    checked.keys = KeysOf(*stored->key, guard);
    const std::int64_t duplicate_seconds = rules[Rule::kDuplicate] * 60;
    // One pass over the postings kept.
    Statement facts;
    facts.Prepare(db,
                  "SELECT max(CASE WHEN kind = 'posted' AND name = :address THEN value END), "
                  "max(kind = 'said' AND name = :content AND value > :duplicate_from), "
                  "sum(kind = 'posted' AND value > :minute_from), "
                  "min(CASE WHEN kind = 'posted' AND value > :minute_from THEN value END) "
                  "FROM CHAT_RULES WHERE kind IN ('posted', 'said') AND value > :kept_from");
    facts.BindInteger(":address", checked.keys.address);
    facts.BindInteger(":content", checked.keys.content);
    facts.BindInteger(":duplicate_from", guard.now - duplicate_seconds);
    facts.BindInteger(":minute_from", guard.now - 60);
    facts.BindInteger(":kept_from", guard.now - checked.kept_seconds);
    if (facts.Step()) {
      if (!facts.IsNull(0)) recent.address_last_posted = facts.Integer(0);
      recent.duplicate = duplicate_seconds > 0 && facts.Integer(1) != 0;
      recent.board_last_minute = facts.Integer(2);
      if (!facts.IsNull(3)) recent.board_oldest_in_minute = facts.Integer(3);
    }
    facts.Reset();
  }
  guard.check(rules, recent);
  return checked;
}

void RecordPosting(sqlite3* db, const CheckedPosting& posting) {
  if (!posting.keep) return;
  Statement forget;
  forget.Prepare(db, "DELETE FROM CHAT_RULES WHERE kind IN ('posted', 'said') AND value <= :forget_until");
  forget.BindInteger(":forget_until", posting.now - posting.kept_seconds);
  forget.Run();
  Statement add;
  add.Prepare(db,
              "INSERT INTO CHAT_RULES (kind, name, value) VALUES ('posted', :address, :now), ('said', :content, :now)");
  add.BindInteger(":address", posting.keys.address);
  add.BindInteger(":content", posting.keys.content);
  add.BindInteger(":now", posting.now);
  add.Run();
}

void SetRule(sqlite3* db, const std::string& name, std::optional<RuleValue> value) {
  MakeRulesTable(db);
  Statement clear;
  clear.Prepare(db, "DELETE FROM CHAT_RULES WHERE kind = 'rule' AND name = :name");
  clear.BindText(":name", name);
  clear.Run();
  if (!value) return;
  Statement set;
  set.Prepare(db, "INSERT INTO CHAT_RULES (kind, name, value) VALUES ('rule', :name, :value)");
  set.BindText(":name", name);
  set.BindInteger(":value", *value);
  set.Run();
}

bool ChangeDenied(sqlite3* db, const std::string& kind, const std::string& pattern, bool add) {
  MakeRulesTable(db);
  Statement change;
  change.Prepare(db, add ? "INSERT INTO CHAT_RULES (kind, name) SELECT :kind, :pattern "
                           "WHERE NOT EXISTS (SELECT 1 FROM CHAT_RULES WHERE kind = :kind AND name = :pattern)"
                         : "DELETE FROM CHAT_RULES WHERE kind = :kind AND name = :pattern");
  change.BindText(":kind", kind);
  change.BindText(":pattern", pattern);
  change.Run();
  return sqlite3_changes(db) > 0;
}

}  // namespace chat::store::sqlite
