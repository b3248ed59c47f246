// The reading view's read-ahead: which moves need a round trip, and what
// each one reads.
#include "store/postgres/postgres_read_ahead.h"

#include <algorithm>
#include <limits>

namespace chat::store::postgres {

// Forgetting first drops anything read outside the snapshot, which need not hold within it.
void ReadAhead::Begin() {
  Forget();
  in_snapshot_ = true;
}

void ReadAhead::End() {
  in_snapshot_ = false;
  Forget();
}

std::optional<std::int64_t> ReadAhead::FirstId() {
  Fresh();
  // Once the run is known to start the table, its front is the first id; an empty run with
  // at_start_ set means the table is empty.
  if (at_start_) return ids_.empty() ? std::nullopt : std::optional(ids_.front());
  ReadAheadSource::FirstRead read = source_.ReadFirstId();
  if (read.newest) TakeAround(std::move(*read.newest));
  if (!read.first) {
    ids_.clear();
    // The table is empty: the empty run with both ends set now covers every id (Covers), so later
    // questions need no round trip.
    at_start_ = at_end_ = true;
    return std::nullopt;
  }
  const std::int64_t first = *read.first;
  if (ids_.empty()) {
    ids_ = {first};
    at_end_ = false;
  }
  // When the newest rows already reach back to the first id, the run starts the table: e.g. a run
  // {4, 7, 9} and a first id of 4 set at_start_.
  if (ids_.front() == first) at_start_ = true;
  return first;
}

std::optional<std::int64_t> ReadAhead::LastId() {
  Fresh();
  // Around the greatest id no ids lie after it, so TakeAround sets at_end_ (0 < kIdsForward).
  if (!at_end_) ReadAround(std::numeric_limits<std::int64_t>::max());
  return ids_.empty() ? std::nullopt : std::optional(ids_.back());
}

std::optional<std::int64_t> ReadAhead::IdAfter(std::int64_t id) {
  Fresh();
  // Known when the run holds `id` and the next id lies inside it or nothing follows: with run {3,
  // 5, 8} not at the end, 5 gives 8, while 8 calls ReadAfter(8), which extends the run.
  const bool known = !ids_.empty() && ids_.front() <= id && (id < ids_.back() || at_end_);
  if (!known) ReadAfter(id);
  const auto after = std::upper_bound(ids_.begin(), ids_.end(), id);
  if (after == ids_.end()) return std::nullopt;
  return *after;
}

std::optional<std::int64_t> ReadAhead::IdBefore(std::int64_t id) {
  Fresh();
  const bool known = !ids_.empty() && id <= ids_.back() && (ids_.front() < id || at_start_);
  if (!known) {
    // Nothing lies below the smallest id, and id - 1 would overflow.
    if (id == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    // The records at and before id - 1 and the ids from `id` on, so the run holds the answer.
    ReadAround(id - 1);
  }
  // The largest id below `id`; the run may hold ids after it too.
  const auto below = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (below == ids_.begin()) return std::nullopt;
  return *(below - 1);
}

bool ReadAhead::HasId(std::int64_t id) {
  Fresh();
  if (!Covers(id)) ReadAround(id);
  return std::binary_search(ids_.begin(), ids_.end(), id);
}

MessageRecord ReadAhead::Message(std::int64_t id) {
  Fresh();
  if (auto found = rows_.find(id); found != rows_.end()) return found->second;
  std::optional<MessageRecord> read = source_.ReadRecord(id);
  MessageRecord record;
  record.id = id;
  if (read) record = std::move(*read);
  // Outside a snapshot nothing is kept: the table may change before the next question.
  if (in_snapshot_) rows_[id] = record;
  return record;
}

void ReadAhead::Forget() {
  ids_.clear();
  rows_.clear();
  at_start_ = at_end_ = false;
}

void ReadAhead::Fresh() {
  if (!in_snapshot_) Forget();
}

bool ReadAhead::Covers(std::int64_t id) const {
  // An empty run covers ids only when the table is known to be empty.
  if (ids_.empty()) return at_start_ && at_end_;
  return (id >= ids_.front() || at_start_) && (id <= ids_.back() || at_end_);
}

// The rows read around a position become the run.
void ReadAhead::TakeAround(RowsAround rows) {
  ids_.clear();
  for (MessageRecord& record : rows.at_and_before) {
    ids_.push_back(record.id);
    // The id is pushed before the record is moved into rows_.
    if (in_snapshot_) rows_[record.id] = std::move(record);
  }
  ids_.insert(ids_.end(), rows.after.begin(), rows.after.end());
  // Each part may come in either order; the binary searches need the run ascending.
  std::sort(ids_.begin(), ids_.end());
  // A short read means the table ends there: e.g. 7 records of the 11 asked means nothing lies
  // before the oldest.
  at_start_ = static_cast<int>(rows.at_and_before.size()) < kRowsBack;
  at_end_ = static_cast<int>(rows.after.size()) < kIdsForward;
}

void ReadAhead::ReadAround(std::int64_t anchor) { TakeAround(source_.ReadAround(anchor)); }

// The ids after `id` extend the run when it ends at `id`, else replace it.
void ReadAhead::ReadAfter(std::int64_t id) {
  const std::vector<std::int64_t> after = source_.ReadIdsAfter(id);
  if (ids_.empty() || ids_.back() != id) {
    // Nothing joins what is known: start a run only when there is one.
    Forget();
    if (after.empty()) return;
  }
  ids_.insert(ids_.end(), after.begin(), after.end());
  // Extending keeps at_start_; fewer than kIdsForward ids means none lies beyond the last.
  at_end_ = static_cast<int>(after.size()) < kIdsForward;
}

}  // namespace chat::store::postgres
