// What a message store backend gives the Connection / Recordset layer: one
// connection to the table "CHAT", with index seeks by "id".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/message_record.h"
#include "store/posting_rules.h"

namespace chat::store {

// The page a reading view is opened for: its walk starts at the record whose
// "id" equals `start` as a number (as Recordset::Find seeks it), or at the
// newest record when there is none, and covers one page around that record:
// the board's 10 records and the one before them, and the 20 after.
struct PagePlan {
  std::optional<double> start;
};

// The version of a store's contents as one process sees them: two equal
// versions read in the process prove that nothing was committed to the
// store in between, by the process or by anyone else.
struct ContentVersion {
  std::uint64_t connection = 0;  // the connection it was read on, by its serial
  std::int64_t commits = 0;      // by others, as that connection counts them
  std::int64_t own_changes = 0;  // rows the connection itself has changed
  bool operator==(const ContentVersion&) const = default;
};

// One open connection. Every operation raises a StoreFailure with the
// backend's own number and description on failure.
class StoreSession {
 public:
  virtual ~StoreSession() = default;
  // Starts the read-only snapshot that lasts until EndReading. With a plan,
  // a backend that reads in round trips may read everything the planned
  // page walks over with its first read and end its snapshot there; a walk
  // that then leaves the page fails (failure 3021) rather than read outside
  // the snapshot.
  virtual void BeginReading(const std::optional<PagePlan>& plan) = 0;
  virtual void EndReading() = 0;
  // Prepares the connection for durable inserts.
  virtual void BeginPosting() = 0;
  // The version of the store's contents now, outside any snapshot; nullopt
  // when the backend cannot prove a store unchanged so (the default), or
  // when the connection is not kept (a version read on a connection that
  // closes can never be read again).
  virtual std::optional<ContentVersion> Version() { return std::nullopt; }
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
  // store that holds no message (else failure 5, and nothing is stored), and
  // raises the id counter to at least `id_counter` and every imported id:
  // later postings get ids above both.
  void ImportMessages(const std::vector<MessageRecord>& messages, std::int64_t id_counter);
  // The posting rules as the store holds them: the defaults for what the
  // operator never set, and the deny lists.
  virtual PostingRules ReadPostingRules() = 0;
  // Sets the rule named `name` (a name of kRuleDefinitions) to `value`, or
  // back to its default when nullopt; makes the rules' tables when missing.
  virtual void SetPostingRule(const std::string& name, std::optional<RuleValue> value) = 0;
  // Adds `pattern` to, or removes it from, the deny list `kind`
  // (kDeniedWord, kDeniedAddress); true when the list changed.
  virtual bool ChangeDenied(const std::string& kind, const std::string& pattern, bool add) = 0;

 protected:
  // The steps of ImportMessages, all in one transaction that BeginImport
  // starts with the table closed to postings, so that none slips in between
  // the check and the inserts. ImportIntoEmpty stores the messages and
  // raises the id counter; AbandonImport rolls back whatever was begun and
  // raises nothing.
  virtual void BeginImport() = 0;
  virtual bool HoldsMessages() = 0;
  virtual void ImportIntoEmpty(const std::vector<MessageRecord>& messages, std::int64_t id_counter) = 0;
  virtual void CommitImport() = 0;
  virtual void AbandonImport() noexcept = 0;
};

}  // namespace chat::store
