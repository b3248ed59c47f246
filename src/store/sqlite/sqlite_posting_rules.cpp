// The posting rules' statements on SQLite; every value is bound.
#include "store/sqlite/sqlite_posting_rules.h"

#include <string_view>

#include "store/sqlite/sqlite_statement.h"

namespace chat::store::sqlite {
namespace {

// What CHAT_RULES holds; nullopt when the table is missing.
std::optional<StoredRules> ReadStoredRules(sqlite3* db) {
  Statement s;
  if (!s.PrepareUnlessTableMissing(db, "SELECT kind, name, value FROM CHAT_RULES")) return std::nullopt;
  StoredRules stored;
  while (s.Step()) {
    const std::string_view kind = s.Text(0);
    stored.TakeRow(kind, s.Text(1), s.Integer(2), kind == kKeyKind ? s.Bytes(2) : std::string_view());
  }
  return stored;
}

}  // namespace

void MakeRulesTables(sqlite3* db) {
  char* message = nullptr;
  if (sqlite3_exec(db, kSqliteRulesSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    sqlite3_free(message);
    throw SqliteFailure(db, sqlite3_errcode(db));
  }
  const platform::HashKey key = platform::NewHashKey();
  Statement s;
  s.Prepare(db, "INSERT OR IGNORE INTO CHAT_RULES (kind, name, value) VALUES ('key', 'address hash', :key)");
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
    // A store made before the rules, or by plain SQL: the tables are made
    // now, inside this write transaction, so that of many processes posting
    // at once exactly one makes them.
    MakeRulesTables(db);
    stored = ReadStoredRules(db);
    if (!stored || !stored->key) throw StoreFailure(SQLITE_CORRUPT, u"the store's key for the posting rules cannot be read");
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
    Statement facts;
    facts.Prepare(db,
                  "SELECT (SELECT max(posted_at) FROM CHAT_RECENT WHERE address_key = :address "
                  "AND posted_at > :kept_from), "
                  "EXISTS (SELECT 1 FROM CHAT_RECENT WHERE content_key = :content AND posted_at > :duplicate_from), "
                  "(SELECT count(*) FROM (SELECT 1 FROM CHAT_RECENT WHERE posted_at > :minute_from LIMIT :cap)), "
                  "(SELECT min(posted_at) FROM CHAT_RECENT WHERE posted_at > :minute_from)");
    facts.BindInteger(":address", checked.keys.address);
    facts.BindInteger(":kept_from", guard.now - checked.kept_seconds);
    facts.BindInteger(":content", checked.keys.content);
    facts.BindInteger(":duplicate_from", guard.now - duplicate_seconds);
    facts.BindInteger(":minute_from", guard.now - 60);
    facts.BindInteger(":cap", rules[Rule::kBoardPerMinute] + 1);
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
  Statement keep;
  keep.Prepare(db, "INSERT INTO CHAT_RECENT (posted_at, address_key, content_key) VALUES (:now, :address, :content)");
  keep.BindInteger(":now", posting.now);
  keep.BindInteger(":address", posting.keys.address);
  keep.BindInteger(":content", posting.keys.content);
  keep.Run();
  Statement forget;
  forget.Prepare(db, "DELETE FROM CHAT_RECENT WHERE posted_at <= :forget_until");
  forget.BindInteger(":forget_until", posting.now - posting.kept_seconds);
  forget.Run();
}

void SetRule(sqlite3* db, const std::string& name, std::optional<RuleValue> value) {
  MakeRulesTables(db);
  Statement set;
  if (value) {
    set.Prepare(db,
                "INSERT INTO CHAT_RULES (kind, name, value) VALUES ('rule', :name, :value) "
                "ON CONFLICT (kind, name) DO UPDATE SET value = excluded.value");
    set.BindInteger(":value", *value);
  } else {
    set.Prepare(db, "DELETE FROM CHAT_RULES WHERE kind = 'rule' AND name = :name");
  }
  set.BindText(":name", name);
  set.Run();
}

bool ChangeDenied(sqlite3* db, const std::string& kind, const std::string& pattern, bool add) {
  MakeRulesTables(db);
  Statement change;
  change.Prepare(db, add ? "INSERT OR IGNORE INTO CHAT_RULES (kind, name) VALUES (:kind, :pattern)"
                         : "DELETE FROM CHAT_RULES WHERE kind = :kind AND name = :pattern");
  change.BindText(":kind", kind);
  change.BindText(":pattern", pattern);
  change.Run();
  return sqlite3_changes(db) > 0;
}

}  // namespace chat::store::sqlite
