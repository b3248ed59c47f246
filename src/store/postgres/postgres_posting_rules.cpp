// The posting rules' statements on PostgreSQL; every value a bound
// parameter.
#include "store/postgres/postgres_posting_rules.h"

#include <string_view>
#include <vector>

#include "platform/utf8.h"
#include "store/postgres/postgres_failure.h"
#include "store/store_failure.h"

namespace chat::store::postgres {
namespace {

// One posting at a time holds this transaction lock, so that the interval,
// duplicate and board-wide checks see every posting committed before them,
// on every host; the rules' tables are made under it.
constexpr const char* kPostingLock = "SELECT pg_advisory_xact_lock(7020001)";
// The key's bytes come back as hex text, since every result is text; TakeRules turns them back
// into bytes.
constexpr const char* kRulesRead = "SELECT kind, name, value, encode(bytes, 'hex') FROM chat_rules";
// SQLSTATE of a table that does not exist, tolerated while reading so that a store without
// chat_rules is not an error.
constexpr const char* kUndefinedTable = "42P01";

// Takes the lowercase digits that encode(..., 'hex') writes: 'c' gives 12.
int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The rows of kRulesRead.
StoredRules TakeRules(const Libpq& pq, const PGresult* rows) {
  // Each row goes to TakeRow as kind, name, number and key bytes; a NULL value comes as the empty
  // text, which ParseId reads as 0.
  StoredRules stored;
  for (int row = 0; row < pq.PQntuples(rows); ++row) {
    const auto text = [&](int column) {
      return std::string_view(pq.PQgetvalue(rows, row, column), static_cast<size_t>(pq.PQgetlength(rows, row, column)));
    };
    std::string key;
    // Two hex digits make one byte: "0aff" gives 0x0a, 0xff; a NULL bytes column gives an empty
    // key.
    for (std::string_view hex = text(3); hex.size() >= 2; hex.remove_prefix(2))
      key.push_back(static_cast<char>(HexDigit(hex[0]) * 16 + HexDigit(hex[1])));
    stored.TakeRow(text(0), text(1), ParseId(pq.PQgetvalue(rows, row, 2)), key);
  }
  return stored;
}

}  // namespace

// One round trip: the statement bound, the posting lock so that hosts making the tables at once
// wait on each other, and a read of chat that fails in a database without the message table.
// Command wants the last statement to give no rows.
void MakeRulesTables(PostgresConnection& connection) {
  // The server's notice that a table exists already is no news here.
  connection.Command("BEGIN; " + connection.TransactionBound() + "; SET LOCAL client_min_messages = warning; " +
                     kPostingLock + "; SELECT id FROM chat LIMIT 0; " + kPostgresRulesSchema);
  // The INSERT's ON CONFLICT DO NOTHING leaves a key row already stored as it is, so the key made
  // here is stored only at the first call.
  const platform::HashKey key = platform::NewHashKey();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two lowercase digits: 0x3c gives "3c", which the server decodes.
  for (std::uint8_t byte : key) hex += {kHex[byte >> 4], kHex[byte & 0xF]};
  connection.Run(
      "INSERT INTO chat_rules (kind, name, bytes) VALUES ('key', 'address hash', decode($1, 'hex')) "
      "ON CONFLICT DO NOTHING",
      {Utf8(hex)});
  // The commit also frees the transaction's advisory lock.
  connection.Command("COMMIT");
}

// `begin` opens the transaction; the lock and the rules read follow in the same round trip, so the
// read sees every posting committed before the lock.
StoredRules BeginPostingUnderRules(PostgresConnection& connection, const std::string& begin) {
  const std::string sql = begin + "; " + kPostingLock + "; " + kRulesRead;
  std::vector<Result> results = connection.SimpleAll(sql, kUndefinedTable);
  // Empty results mean chat_rules is missing and the transaction stands aborted; a result without
  // a key also starts over.
  if (!results.empty()) {
    StoredRules stored = TakeRules(connection.pq(), results.back().get());
    if (stored.key) return stored;
  }
  // A store made before the rules, or by plain SQL: the posting begins
  // again once the tables are made.
  connection.Command("ROLLBACK");
  MakeRulesTables(connection);
  // Not tolerated now: a missing table raises.
  results = connection.SimpleAll(sql);
  if (results.empty()) connection.RaiseResult(nullptr);
  connection.Check(results.back().get(), PGRES_TUPLES_OK);
  StoredRules stored = TakeRules(connection.pq(), results.back().get());
  if (!stored.key)
    throw StoreFailure(SqlStateNumber("XX001"), u"the store's key for the posting rules cannot be read (SQLSTATE XX001)");
  return stored;
}

std::optional<std::int64_t> InsertUnderRules(PostgresConnection& connection, const NewMessage& message, const PostingGuard& guard,
                              const StoredRules& stored) {
  const Libpq& pq = connection.pq();
  const PostingRules& rules = stored.rules;
  const bool keep = rules.NeedsRecentPostings();
  const std::int64_t kept_seconds = RecentPostingsKeptSeconds(rules);
  const PostingKeys keys = KeysOf(*stored.key, guard);
  RecentPostings recent;
  if (keep) {
    // The rule is in minutes: 10 gives 600 s, and 0 turns the duplicate check off.
    const std::int64_t duplicate_seconds = rules[Rule::kDuplicate] * 60;
    // LIMIT caps the count at the rule plus one: a rule of 30 counts at most 31 rows, enough to
    // tell the limit was passed.
    Result facts = connection.Run(
        "SELECT (SELECT max(posted_at) FROM chat_recent WHERE address_key = $1 AND posted_at > $2), "
        "EXISTS (SELECT 1 FROM chat_recent WHERE content_key = $3 AND posted_at > $4), "
        "(SELECT count(*) FROM (SELECT 1 FROM chat_recent WHERE posted_at > $5 LIMIT $6) AS m), "
        "(SELECT min(posted_at) FROM chat_recent WHERE posted_at > $5)",
        {Integer(keys.address), Integer(guard.now - kept_seconds), Integer(keys.content),
         Integer(guard.now - duplicate_seconds), Integer(guard.now - 60),
         Integer(rules[Rule::kBoardPerMinute] + 1)});
    const PGresult* row = facts.get();
    // A NULL comes as the empty text, which no number is.
    if (pq.PQgetlength(row, 0, 0) > 0) recent.address_last_posted = ParseId(pq.PQgetvalue(row, 0, 0));
    // 't' is the text of true.
    recent.duplicate = duplicate_seconds > 0 && pq.PQgetvalue(row, 0, 1)[0] == 't';
    recent.board_last_minute = ParseId(pq.PQgetvalue(row, 0, 2));
    if (pq.PQgetlength(row, 0, 3) > 0) recent.board_oldest_in_minute = ParseId(pq.PQgetvalue(row, 0, 3));
  }
  guard.check(rules, recent);
  // Without a rule that needs recent postings, nothing is inserted here.
  if (!keep) return std::nullopt;
  // All three CTEs run, the unreferenced ones too: the message, its recent-posting entry, and the
  // pruning of entries older than the kept window.
  Result result = connection.Run(
      "WITH m AS (INSERT INTO chat (name, address, kakikomi, time) VALUES ($1, $2, $3, $4::timestamp) "
      "RETURNING id), r AS (INSERT INTO chat_recent (posted_at, address_key, content_key) VALUES ($5, $6, $7)), "
      "f AS (DELETE FROM chat_recent WHERE posted_at <= $8) SELECT id FROM m",
      {Text(message.Name), Text(message.address), Text(message.kakikomi), Utf8(StoredTimeText(message.Time)),
       Integer(guard.now), Integer(keys.address), Integer(keys.content), Integer(guard.now - kept_seconds)});
  return ParseId(pq.PQgetvalue(result.get(), 0, 0));
}

// A missing table gives the default rules, after the aborted transaction is rolled back.
PostingRules ReadRules(PostgresConnection& connection) {
  std::vector<Result> results = connection.SimpleAll(std::string("BEGIN; ") + kRulesRead, kUndefinedTable);
  connection.Command(results.empty() ? "ROLLBACK" : "COMMIT");
  if (results.empty()) return DefaultPostingRules();
  connection.Check(results.back().get(), PGRES_TUPLES_OK);
  return TakeRules(connection.pq(), results.back().get()).rules;
}

// MakeRulesTables commits first, so the change below runs in its own statement.
void SetRule(PostgresConnection& connection, const std::string& name, std::optional<RuleValue> value) {
  MakeRulesTables(connection);
  if (value)
    connection.Run(
        "INSERT INTO chat_rules (kind, name, value) VALUES ('rule', $1, $2) "
        "ON CONFLICT (kind, name) DO UPDATE SET value = EXCLUDED.value",
        {Utf8(name), Integer(*value)});
  else
    connection.Run("DELETE FROM chat_rules WHERE kind = 'rule' AND name = $1", {Utf8(name)});
}

// RETURNING 1 gives a row only when a row was added or removed: adding a pattern already present
// gives false.
bool ChangeDenied(PostgresConnection& connection, const std::string& kind, const std::string& pattern, bool add) {
  MakeRulesTables(connection);
  Result result =
      connection.Run(add ? "INSERT INTO chat_rules (kind, name) VALUES ($1, $2) ON CONFLICT DO NOTHING RETURNING 1"
                         : "DELETE FROM chat_rules WHERE kind = $1 AND name = $2 RETURNING 1",
                     {Utf8(kind), Utf8(pattern)});
  return connection.pq().PQntuples(result.get()) > 0;
}

}  // namespace chat::store::postgres
