// The posting rules' statements on SQLite; every value is bound. Every write
// runs inside the caller's BEGIN IMMEDIATE, one writer at a time, which is
// what keeps a kind and name to one row where one is meant (the table
// declares no key: see kSqliteRulesSchema).
#include "store/sqlite/sqlite_posting_rules.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "store/sqlite/sqlite_statement.h"

namespace chat::store::sqlite {
namespace {

// A posting the rules remember: its row 'posted' (the address's hash) or
// 'said' (the hash of its name and message), and its time.
struct KeptRow {
  bool said;
  std::int64_t key;
  std::int64_t time;
};

// What CHAT_RULES holds: the rules, the key, and the postings kept.
struct RulesTable {
  StoredRules stored;
  std::vector<KeptRow> kept;
};

// The whole of CHAT_RULES in one statement; nullopt when the table is
// missing.
std::optional<RulesTable> ReadRulesTable(sqlite3* db) {
  Statement s;
  if (!s.PrepareUnlessTableMissing(db, "SELECT kind, name, value FROM CHAT_RULES")) return std::nullopt;
  RulesTable table;
  while (s.Step()) {
    const std::string_view kind = s.Text(0);
    if (kind == "posted" || kind == "said")
      table.kept.push_back({kind == "said", s.Integer(1), s.Integer(2)});
    else
      table.stored.TakeRow(kind, s.Text(1), s.Integer(2), kind == kKeyKind ? s.Bytes(2) : std::string_view());
  }
  return table;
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
  std::optional<RulesTable> table = ReadRulesTable(db);
  return table ? std::move(table->stored.rules) : DefaultPostingRules();
}

CheckedPosting CheckPosting(sqlite3* db, const PostingGuard& guard) {
  std::optional<RulesTable> table = ReadRulesTable(db);
  if (!table || !table->stored.key) {
    // A store made before the rules, or by plain SQL: the table is made now,
    // inside this write transaction, so that of many processes posting at
    // once exactly one makes it.
    MakeRulesTable(db);
    table = ReadRulesTable(db);
    if (!table || !table->stored.key)
      throw StoreFailure(SQLITE_CORRUPT, u"the store's key for the posting rules cannot be read");
  }
  const PostingRules& rules = table->stored.rules;
  CheckedPosting checked;
  checked.now = guard.now;
  RecentPostings recent;
  if (rules.NeedsRecentPostings()) {
    checked.keep = true;
    checked.kept_seconds = RecentPostingsKeptSeconds(rules);
    checked.keys = KeysOf(*table->stored.key, guard);
    const std::int64_t kept_from = guard.now - checked.kept_seconds;
    const std::int64_t duplicate_from = guard.now - rules[Rule::kDuplicate] * 60;
    const std::int64_t minute_from = guard.now - 60;
    for (const KeptRow& row : table->kept) {
      if (row.time <= kept_from) {
        checked.forgets = true;
      } else if (row.said) {
        if (row.key == checked.keys.content && row.time > duplicate_from) recent.duplicate = true;
      } else {
        if (row.key == checked.keys.address)
          recent.address_last_posted = std::max(row.time, recent.address_last_posted.value_or(row.time));
        if (row.time > minute_from) {
          ++recent.board_last_minute;
          recent.board_oldest_in_minute = std::min(row.time, recent.board_oldest_in_minute.value_or(row.time));
        }
      }
    }
    recent.duplicate = recent.duplicate && rules[Rule::kDuplicate] > 0;
  }
  guard.check(rules, recent);
  return checked;
}

void RecordPosting(sqlite3* db, const CheckedPosting& posting) {
  if (!posting.keep) return;
  if (posting.forgets) {
    Statement forget;
    forget.Prepare(db, "DELETE FROM CHAT_RULES WHERE kind IN ('posted', 'said') AND value <= :forget_until");
    forget.BindInteger(":forget_until", posting.now - posting.kept_seconds);
    forget.Run();
  }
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
