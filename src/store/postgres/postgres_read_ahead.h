// What the PostgreSQL store's reading view knows of the table: the read-ahead
// that lets a page walk its records with two round trips (a page further
// back: three) instead of one per move. Within the view's read-only snapshot
// the table does not change, so ids and records once read stay true until
// the view ends; outside one nothing read before is trusted. It knows
// nothing of libpq: the session gives it the rows it reads
// (ReadAheadSource), and a test can give it a table in memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "store/message_record.h"

namespace chat::store::postgres {

// How much one read takes in: the records at and before a position with
// their fields (a page of 10 and the id that starts the older page), and the
// ids after it (the walk to the newer page's start and the end beyond it).
inline constexpr int kRowsBack = 11;
inline constexpr int kIdsForward = 21;

// What a read around a position gives: the records at and before it with
// their fields, at most kRowsBack, and the ids after it, at most
// kIdsForward, each run in either order.
struct RowsAround {
  std::vector<MessageRecord> at_and_before;
  std::vector<std::int64_t> after;
};

// The reads that fill the read-ahead; each is one round trip.
class ReadAheadSource {
 public:
  virtual ~ReadAheadSource() = default;
  // The first id of the table (nullopt when it is empty); when the source
  // reads the newest records in the same round trip, also RowsAround the
  // greatest id (as ReadAround(INT64_MAX) gives them).
  struct FirstRead {
    std::optional<std::int64_t> first;
    std::optional<RowsAround> newest;
  };
  virtual FirstRead ReadFirstId() = 0;
  // RowsAround `anchor`.
  virtual RowsAround ReadAround(std::int64_t anchor) = 0;
  // The ids after `id`, ascending, at most kIdsForward.
  virtual std::vector<std::int64_t> ReadIdsAfter(std::int64_t id) = 0;
  // The record with `id`, when there is one.
  virtual std::optional<MessageRecord> ReadRecord(std::int64_t id) = 0;
};

class ReadAhead {
 public:
  explicit ReadAhead(ReadAheadSource& source) : source_(source) {}

  // The view's snapshot begins: what is read from now on is kept.
  void Begin();
  // The snapshot ends (or none is open): everything known is forgotten, and
  // until Begin every answer is read afresh.
  void End();

  // The cursor's questions, as StoreSession asks them.
  std::optional<std::int64_t> FirstId();
  std::optional<std::int64_t> LastId();
  std::optional<std::int64_t> IdAfter(std::int64_t id);
  std::optional<std::int64_t> IdBefore(std::int64_t id);
  bool HasId(std::int64_t id);
  // The record with `id`; only its id when there is none.
  MessageRecord Message(std::int64_t id);

 private:
  void Forget();
  void Fresh();
  bool Covers(std::int64_t id) const;
  void TakeAround(RowsAround rows);
  void ReadAround(std::int64_t anchor);
  void ReadAfter(std::int64_t id);

  ReadAheadSource& source_;
  bool in_snapshot_ = false;
  // A run of ids with no other id between them; `at_start_` / `at_end_`
  // say that no id lies before / after it.
  std::vector<std::int64_t> ids_;
  bool at_start_ = false;
  bool at_end_ = false;
  std::map<std::int64_t, MessageRecord> rows_;
};

}  // namespace chat::store::postgres
