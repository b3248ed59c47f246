// The posting rules in a PostgreSQL store: the tables beside "chat", read
// and written in the posting's own transaction under one lock that every
// posting of every host takes, and the operator's changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/postgres/postgres_connection.h"
#include "store/posting_rules.h"
#include "store/store_session.h"

namespace chat::store::postgres {

// The posting rules' tables beside "chat", as in the SQLite store:
// chat_rules holds the rules the operator set (kind 'rule', in value), the
// deny lists (kinds 'word' and 'address') and the store's key for hashing
// addresses (kind 'key', in bytes); chat_recent the postings kept for the
// rules. Harmless to repeat.
inline constexpr const char* kPostgresRulesSchema =
    "CREATE TABLE IF NOT EXISTS chat_rules (kind text NOT NULL, name text NOT NULL, value bigint, bytes bytea, "
    "PRIMARY KEY (kind, name)); "
    "CREATE TABLE IF NOT EXISTS chat_recent (posted_at bigint NOT NULL, address_key bigint NOT NULL, "
    "content_key bigint NOT NULL); "
    "CREATE INDEX IF NOT EXISTS chat_recent_time ON chat_recent (posted_at)";

// Makes the rules' tables and the store's key when missing, in a transaction
// of its own under the posting lock, so that of many hosts and processes at
// once exactly one makes them. The table "chat" must exist.
void MakeRulesTables(PostgresConnection& connection);

// Begins a posting's transaction with `begin` (its first statements, ending
// in the table check), takes the posting lock and reads the rules and the
// store's key, in one round trip; a store without the rules' tables gets
// them first. The transaction stays open for InsertUnderRules.
StoredRules BeginPostingUnderRules(PostgresConnection& connection, const std::string& begin);

// Within the transaction BeginPostingUnderRules began: reads the recent
// postings when a rule needs them, runs guard.check (which raises to
// refuse), and, when a rule keeps postings, inserts the message with its
// record for the rules in one round trip and gives the message's id;
// nullopt when no rule keeps postings, and the caller inserts the message
// as any other. The transaction is left for the caller to commit.
std::optional<std::int64_t> InsertUnderRules(PostgresConnection& connection, const NewMessage& message, const PostingGuard& guard,
                              const StoredRules& stored);

// The rules as the store holds them (defaults for those never set), with the
// deny lists; the defaults alone when the store has no rules' tables.
PostingRules ReadRules(PostgresConnection& connection);

// The operator's changes, the tables made first when missing: a rule set to
// `value`, or back to its default (nullopt); a pattern added to or removed
// from a deny list (true when the list changed).
void SetRule(PostgresConnection& connection, const std::string& name, std::optional<RuleValue> value);
bool ChangeDenied(PostgresConnection& connection, const std::string& kind, const std::string& pattern, bool add);

}  // namespace chat::store::postgres
