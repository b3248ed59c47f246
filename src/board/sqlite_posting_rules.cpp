// The posting rules' statements on SQLite; every value is bound.
#include "board/sqlite_posting_rules.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "board/sqlite_handle.h"
#include "board/store_failure.h"
#include "platform/keyed_hash.h"
#include "platform/utf8.h"

namespace chat::board {
namespace {

// The code and message are read from the connection, so this must be called right after the
// failing SQLite call, before another call replaces them.
[[noreturn]] void RaiseRulesFailure(sqlite3* db) {
  throw StoreFailure(sqlite3_extended_errcode(db), platform::Utf8ToUtf16(SqliteMessage(db)));
}

// A statement of the rules: prepared, stepped, finalized with its owner.
class RulesStatement {
 public:
  // Null statement (no failure) when `missing_ok` and a table is missing.
  RulesStatement(sqlite3* db, const char* sql, bool missing_ok = false) : db_(db) {
    sqlite3_stmt* prepared = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr);
    // The handle takes whatever prepare left, even after a failure, so a half-made statement is
    // still finalized by its owner.
    statement_.reset(prepared);
    // A missing table is recognized only by the error text "no such table". Any other error
    // raises, and a missing table leaves the statement null, so Prepared() reports false.
    if (rc != SQLITE_OK && !(missing_ok && std::strstr(sqlite3_errmsg(db), "no such table") != nullptr))
      RaiseRulesFailure(db);
  }
  bool Prepared() const { return statement_ != nullptr; }
  // A name that is not in the SQL gives index 0, which SQLite refuses to bind, so a misspelled
  // parameter raises instead of being silently ignored.
  RulesStatement& Bind(const char* name, std::int64_t value) {
    Check(sqlite3_bind_int64(statement_.get(), sqlite3_bind_parameter_index(statement_.get(), name), value));
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive the
  // statement.
  RulesStatement& Bind(const char* name, const void* bytes, int size) {
    Check(sqlite3_bind_blob(statement_.get(), sqlite3_bind_parameter_index(statement_.get(), name), bytes, size,
                            SQLITE_TRANSIENT));
    return *this;
  }
  // Returns true for each row, false once the statement is done, and raises on any other result.
  bool Step() {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) RaiseRulesFailure(db_);
    return false;
  }
  // For statements whose rows, if any, are not wanted: it steps until done.
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  bool IsNull(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }
  // A NULL column gives an empty view. The view points into SQLite's memory and is valid only
  // until the next step or the finalize.
  std::string_view Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column)));
  }
  // A zero-length blob also comes back as a null pointer, and so reads as empty.
  std::string_view Bytes(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
    return bytes == nullptr ? std::string_view()
                            : std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column)));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) RaiseRulesFailure(db_);
  }
  sqlite3* db_;
  SqliteStatementHandle statement_;
};

// What CHAT_RULES holds: the rules over `rules`' defaults, and the key;
// nullopt when the table is missing.
struct StoredRules {
  // These start as the defaults, and each rule row found overrides one value.
  store::PostingRules rules = store::DefaultPostingRules();
  std::optional<platform::HashKey> key;
};

// Rows are read in kind and name order, and unknown kinds or rule names are ignored. A key row is
// taken only when its blob has exactly the key's size; if several qualify, the last one read wins.
std::optional<StoredRules> ReadStoredRules(sqlite3* db) {
  RulesStatement s(db, "SELECT kind, name, value FROM CHAT_RULES ORDER BY kind, name", true);
  if (!s.Prepared()) return std::nullopt;
  StoredRules stored;
  while (s.Step()) {
    const std::string_view kind = s.Text(0);
    const std::string_view name = s.Text(1);
    if (kind == "rule") {
      for (int i = 0; i < store::kRuleCount; ++i) {
        const store::RuleDefinition& rule = store::kRuleDefinitions[i];
        // A value outside what the rule takes (written by hand) counts as its
        // nearest bound.
        if (name == rule.name) {
          // Example: with largest 100, a stored -5 reads as 0 and 500 reads as 100. The set flag
          // records that the store gave this rule a value.
          stored.rules.values[i] = std::clamp<store::RuleValue>(s.Integer(2), 0, rule.largest);
          stored.rules.set[i] = true;
        }
      }
    } else if (kind == store::kDeniedWord) {
      stored.rules.denied_words.push_back(platform::Utf8ToUtf16(name));
    } else if (kind == store::kDeniedAddress) {
      stored.rules.denied_addresses.emplace_back(name);
    } else if (kind == "key" && s.Bytes(2).size() == platform::HashKey().size()) {
      stored.key.emplace();
      std::memcpy(stored.key->data(), s.Bytes(2).data(), stored.key->size());
    }
  }
  return stored;
}

// The kind letter is put in front of the text, so an address and a content string that are equal
// still hash apart.
std::int64_t HashOf(const platform::HashKey& key, char kind, const std::string& text) {
  return static_cast<std::int64_t>(platform::KeyedHash(key, kind + text));
}

}  // namespace

// The schema's own error message is freed unused, and the failure is reported from the connection.
void MakeSqliteRulesTables(sqlite3* db) {
  char* message = nullptr;
  if (sqlite3_exec(db, kSqliteRulesSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    sqlite3_free(message);
    RaiseRulesFailure(db);
  }
  const platform::HashKey key = platform::NewHashKey();
  // OR IGNORE turns a constraint conflict into a skipped insert instead of a failure.
  RulesStatement(db, "INSERT OR IGNORE INTO CHAT_RULES (kind, name, value) VALUES ('key', 'address hash', :key)")
      .Bind(":key", key.data(), static_cast<int>(key.size()))
      .Run();
}

// This never makes tables and never needs the key. A store without CHAT_RULES simply reads as the
// defaults.
store::PostingRules ReadSqliteRules(sqlite3* db) {
  std::optional<StoredRules> stored = ReadStoredRules(db);
  return stored ? std::move(stored->rules) : store::DefaultPostingRules();
}

CheckedPosting CheckSqlitePosting(sqlite3* db, const PostingGuard& guard) {
  std::optional<StoredRules> stored = ReadStoredRules(db);
  if (!stored || !stored->key) {
    // A store made before the rules, or by plain SQL: the tables are made
    // now, inside this write transaction, so that of many processes posting
    // at once exactly one makes them.
    MakeSqliteRulesTables(db);
    stored = ReadStoredRules(db);
    if (!stored || !stored->key)
      throw StoreFailure(SQLITE_CORRUPT, u"the store's key for the posting rules cannot be read");
  }
  const store::PostingRules& rules = stored->rules;
  const platform::HashKey& key = *stored->key;
  CheckedPosting checked;
  checked.now = guard.now;
  store::RecentPostings recent;
  // When no rule needs recent postings, nothing is queried or kept, and the checks see an empty
  // RecentPostings.
  if (rules.NeedsRecentPostings()) {
    checked.keep = true;
    checked.kept_seconds = store::RecentPostingsKeptSeconds(rules);
    checked.address_key = HashOf(key, 'a', guard.address);
    // The NUL between name and message keeps "ab"+"c" apart from "a"+"bc".
    checked.content_key = HashOf(key, 'm', guard.name + '\0' + guard.message);
    // The rule is in minutes, so 5 becomes 300 seconds.
    const std::int64_t duplicate_seconds = rules[store::Rule::kDuplicate] * 60;
    // One statement yields four facts: the address's latest posting within the kept window,
    // whether the same content appeared within the duplicate window, and the count and oldest time
    // of the board's postings in the last 60 seconds.
    RulesStatement facts(db,
                         "SELECT (SELECT max(posted_at) FROM CHAT_RECENT WHERE address_key = :address "
                         "AND posted_at > :kept_from), "
                         "EXISTS (SELECT 1 FROM CHAT_RECENT WHERE content_key = :content AND posted_at > :duplicate_from), "
                         "(SELECT count(*) FROM (SELECT 1 FROM CHAT_RECENT WHERE posted_at > :minute_from LIMIT :cap)), "
                         "(SELECT min(posted_at) FROM CHAT_RECENT WHERE posted_at > :minute_from)");
    // The count stops at :cap, one above the limit, since the check only asks whether it reaches
    // the limit.
    facts.Bind(":address", checked.address_key)
        .Bind(":kept_from", guard.now - checked.kept_seconds)
        .Bind(":content", checked.content_key)
        .Bind(":duplicate_from", guard.now - duplicate_seconds)
        .Bind(":minute_from", guard.now - 60)
        .Bind(":cap", rules[store::Rule::kBoardPerMinute] + 1);
    if (facts.Step()) {
      if (!facts.IsNull(0)) recent.address_last_posted = facts.Integer(0);
      // The duplicate is ignored when the rule is off, whatever the query found.
      recent.duplicate = duplicate_seconds > 0 && facts.Integer(1) != 0;
      recent.board_last_minute = facts.Integer(2);
      if (!facts.IsNull(3)) recent.board_oldest_in_minute = facts.Integer(3);
    }
  }
  // A broken rule throws here, so the caller never gets a CheckedPosting and nothing is recorded
  // for a refused posting.
  guard.check(rules, recent);
  return checked;
}

// The posting is inserted, then every row at or before now minus the kept seconds is deleted.
// Example: kept 600, now 10000, so rows at 9400 and older go, matching the query's "posted_at >
// kept_from".
void RecordSqlitePosting(sqlite3* db, const CheckedPosting& posting) {
  if (!posting.keep) return;
  RulesStatement(db, "INSERT INTO CHAT_RECENT (posted_at, address_key, content_key) VALUES (:now, :address, :content)")
      .Bind(":now", posting.now)
      .Bind(":address", posting.address_key)
      .Bind(":content", posting.content_key)
      .Run();
  RulesStatement(db, "DELETE FROM CHAT_RECENT WHERE posted_at <= :forget_until")
      .Bind(":forget_until", posting.now - posting.kept_seconds)
      .Run();
}

}  // namespace chat::board
