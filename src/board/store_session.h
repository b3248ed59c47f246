// What a message store backend gives the Connection / Recordset layer: one
// connection to the table "CHAT", with index seeks by "id".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/local_clock.h"
#include "store/posting_rules.h"

namespace chat::board {

// A stored "Time": the date and time, or the stored text when an outside
// tool wrote one that does not read as a date and time.
using StoredTime = std::variant<platform::DateTime, std::u16string>;

// `utf8` as a StoredTime: a date and time when the text is exactly
// the stored form "YYYY-MM-DD HH:MM:SS" of one (not "2024-01-01T00:00:00",
// say), else the text itself, so that whatever an outside tool wrote comes
// back unchanged, on the page and in exports.
StoredTime StoredTimeFromText(std::string_view utf8);

// The UTF-8 text that `time` is stored as.
std::string StoredTimeText(const StoredTime& time);

struct MessageRecord {
  std::int64_t id = 0;
  std::u16string Name;
  std::u16string address;
  std::u16string kakikomi;
  StoredTime Time;
};

struct NewMessage {
  std::u16string Name;
  std::u16string address;
  std::u16string kakikomi;
  platform::DateTime Time;
};

// The posting rules' part in storing one posting: what identifies the poster
// and the message, the moment, and the check to run on the rules and recent
// postings, inside the transaction that stores the message.
struct PostingGuard {
  // REMOTE_ADDR in UTF-8: empty is one address of its own. Kept only as a
  // keyed hash.
  std::string address;
  // The name and the message as posted, in UTF-8: what a duplicate repeats.
  std::string name;
  std::string message;
  // Seconds since 1970 (UTC).
  std::int64_t now = 0;
  // Raises to refuse; nothing is stored then.
  std::function<void(const store::PostingRules&, const store::RecentPostings&)> check;
};

// One open connection. Every operation raises a StoreFailure with the
// backend's own number and description on failure.
class StoreSession {
 public:
  virtual ~StoreSession() = default;
  // Starts the read-only snapshot that lasts until EndReading.
  virtual void BeginReading() = 0;
  virtual void EndReading() = 0;
  // Prepares the connection for durable inserts.
  virtual void BeginPosting() = 0;
  // Checks that the table exists and can be read.
  virtual void CheckTable() = 0;
  virtual std::optional<std::int64_t> FirstId() = 0;
  virtual std::optional<std::int64_t> LastId() = 0;
  virtual std::optional<std::int64_t> IdAfter(std::int64_t id) = 0;
  virtual std::optional<std::int64_t> IdBefore(std::int64_t id) = 0;
  virtual bool HasId(std::int64_t id) = 0;
  virtual MessageRecord ReadMessage(std::int64_t id) = 0;
  // Stores the message in one durable transaction; gives its new "id".
  virtual std::int64_t InsertMessage(const NewMessage& message) = 0;
  // As InsertMessage, within the same transaction: reads the posting rules
  // (making the rules' tables when the store has none, and their defaults
  // apply), and what the store keeps of recent postings when a rule needs
  // it; runs `guard.check` on them; and keeps this posting for the rules as
  // long as the longest rule needs it.
  virtual std::int64_t InsertPosting(const NewMessage& message, const PostingGuard& guard) = 0;

  // The operator's operations, used by chat-admin only; no request reaches
  // them. Each runs in one transaction of its own.

  // The `count` newest messages, newest first.
  virtual std::vector<MessageRecord> NewestMessages(std::int64_t count) = 0;
  // Removes the messages with these ids, all or none; gives the ids that
  // existed and were removed, ascending. Ids are never reused afterwards.
  virtual std::vector<std::int64_t> DeleteMessages(const std::vector<std::int64_t>& ids) = 0;
  // Calls `visit` for every message in ascending "id", from one snapshot.
  virtual void ForEachMessage(const std::function<void(const MessageRecord&)>& visit) = 0;
  // The store's id counter: the highest id it has ever given out, 0 when
  // none, never below an id it holds. It only rises, so read after
  // ForEachMessage it is at or above every id visited.
  virtual std::int64_t IdCounter() = 0;
  // Stores `messages` with their own ids and times, all or none, into a
  // store that holds no message, and raises the id counter to at least
  // `id_counter` and every imported id: later postings get ids above both.
  virtual void ImportMessages(const std::vector<MessageRecord>& messages, std::int64_t id_counter) = 0;
  // The posting rules as the store holds them: the defaults for what the
  // operator never set, and the deny lists.
  virtual store::PostingRules ReadPostingRules() = 0;
  // Sets the rule named `name` (a name of kRuleDefinitions) to `value`, or
  // back to its default when nullopt; makes the rules' tables when missing.
  virtual void SetPostingRule(const std::string& name, std::optional<store::RuleValue> value) = 0;
  // Adds `pattern` to, or removes it from, the deny list `kind`
  // (kDeniedWord, kDeniedAddress); true when the list changed.
  virtual bool ChangeDenied(const std::string& kind, const std::string& pattern, bool add) = 0;
};

// Opens the store that `connection_string` names: a PostgreSQL
// connection URI ("postgresql://" or "postgres://"), else the path of an
// existing SQLite file, which is never created.
std::unique_ptr<StoreSession> OpenStoreSession(std::string_view connection_string);

}  // namespace chat::board
