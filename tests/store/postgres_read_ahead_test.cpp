// The PostgreSQL store's read-ahead, without a server: a table in memory
// answers its reads as the store's statements do. Every answer must be the
// table's, in a snapshot and outside one, and a page must cost the round
// trips that docs/POSTGRESQL.md gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "store/postgres/postgres_read_ahead.h"

namespace chat::store::postgres {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The table "chat" with these ids, ascending; each record's text names its
// id. Counts its reads; like the session, it reads the newest records with
// the first id in the first read of a snapshot.
class TableInMemory final : public ReadAheadSource {
 public:
  explicit TableInMemory(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {}

  void SnapshotBegins() { first_of_snapshot_ = true; }
  int reads = 0;

  FirstRead ReadFirstId() override {
    ++reads;
    FirstRead read;
    if (!ids_.empty()) read.first = ids_.front();
    if (first_of_snapshot_) read.newest = ReadAround(kMax, /*counted=*/false);
    first_of_snapshot_ = false;
    return read;
  }
  RowsAround ReadAround(std::int64_t anchor) override { return ReadAround(anchor, true); }
  std::vector<std::int64_t> ReadIdsAfter(std::int64_t id) override {
    ++reads;
    first_of_snapshot_ = false;
    std::vector<std::int64_t> after;
    for (auto it = std::upper_bound(ids_.begin(), ids_.end(), id); it != ids_.end() && after.size() < kIdsForward; ++it)
      after.push_back(*it);
    return after;
  }
  std::optional<MessageRecord> ReadRecord(std::int64_t id) override {
    ++reads;
    first_of_snapshot_ = false;
    if (!std::binary_search(ids_.begin(), ids_.end(), id)) return std::nullopt;
    return Record(id);
  }

  static MessageRecord Record(std::int64_t id) {
    MessageRecord record;
    record.id = id;
    const std::string digits = std::to_string(id);
    record.kakikomi.assign(digits.begin(), digits.end());
    return record;
  }

 private:
  RowsAround ReadAround(std::int64_t anchor, bool counted) {
    if (counted) ++reads;
    first_of_snapshot_ = false;
    RowsAround rows;
    const auto at_or_before = std::upper_bound(ids_.begin(), ids_.end(), anchor);
    for (auto it = at_or_before; it != ids_.begin() && rows.at_and_before.size() < kRowsBack;)
      rows.at_and_before.push_back(Record(*--it));
    for (auto it = at_or_before; it != ids_.end() && rows.after.size() < kIdsForward; ++it) rows.after.push_back(*it);
    return rows;
  }

  std::vector<std::int64_t> ids_;
  bool first_of_snapshot_ = false;
};

std::optional<std::int64_t> Expected(const std::vector<std::int64_t>& ids, std::vector<std::int64_t>::const_iterator at) {
  return at == ids.end() ? std::nullopt : std::optional(*at);
}

// A long run of random questions, each answered as the table answers it.
void AskAtRandom(const std::vector<std::int64_t>& ids, bool in_snapshot, unsigned seed) {
  TableInMemory table(ids);
  ReadAhead read_ahead(table);
  if (in_snapshot) {
    read_ahead.Begin();
    table.SnapshotBegins();
  }
  std::mt19937_64 random(seed);
  // Mostly ids of the table and their neighbours, sometimes the extremes.
  std::vector<std::int64_t> probes = {kMin, kMin + 1, kMax - 1, kMax, 0, -1};
  for (std::int64_t id : ids) {
    probes.push_back(id);
    if (id > kMin) probes.push_back(id - 1);
    if (id < kMax) probes.push_back(id + 1);
  }
  for (int question = 0; question < 3000; ++question) {
    const std::int64_t id = probes[random() % probes.size()];
    SCOPED_TRACE(::testing::Message() << "question " << question << ", id " << id);
    switch (random() % 6) {
      case 0:
        ASSERT_EQ(read_ahead.FirstId(), Expected(ids, ids.begin()));
        break;
      case 1:
        ASSERT_EQ(read_ahead.LastId(), ids.empty() ? std::nullopt : std::optional(ids.back()));
        break;
      case 2:
        ASSERT_EQ(read_ahead.IdAfter(id), Expected(ids, std::upper_bound(ids.begin(), ids.end(), id)));
        break;
      case 3: {
        const auto below = std::lower_bound(ids.begin(), ids.end(), id);
        ASSERT_EQ(read_ahead.IdBefore(id), below == ids.begin() ? std::nullopt : std::optional(*(below - 1)));
        break;
      }
      case 4:
        ASSERT_EQ(read_ahead.HasId(id), std::binary_search(ids.begin(), ids.end(), id));
        break;
      default: {
        const MessageRecord record = read_ahead.Message(id);
        EXPECT_EQ(record.id, id);
        EXPECT_EQ(record.kakikomi,
                  std::binary_search(ids.begin(), ids.end(), id) ? TableInMemory::Record(id).kakikomi : u"");
      }
    }
  }
}

TEST(ReadAhead, AnswersAsTheTableDoes) {
  std::vector<std::int64_t> gaps;
  for (std::int64_t id = 1; id <= 300; ++id)
    if (id % 3 != 0 && (id < 40 || id > 55)) gaps.push_back(id);
  std::vector<std::int64_t> dense(100);
  for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<std::int64_t>(i) + 1;
  const struct {
    const char* name;
    std::vector<std::int64_t> ids;
  } tables[] = {
      {"empty", {}},
      {"one record", {7}},
      {"fewer than one read takes in", {2, 3, 5, 8, 13}},
      {"as many as one read takes in back", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"runs with gaps", gaps},
      {"dense", dense},
      {"the ends of the id range", {kMin, kMin + 1, -5, 0, 5, kMax - 1, kMax}},
  };
  for (const auto& table : tables) {
    for (bool in_snapshot : {true, false}) {
      SCOPED_TRACE(::testing::Message() << table.name << (in_snapshot ? ", in a snapshot" : ", outside one"));
      AskAtRandom(table.ids, in_snapshot, 20261212);
    }
  }
}

// The questions a board page asks, in its order (board/message_list.cpp
// through store/message_store.cpp): the view opens on the first record; it
// stands on the newest record, or on `start` when that is an id; ten records
// are read, each then the one before it; and the walk forward to the newer
// page's start goes up to twenty records on, to the last. Gives the ids shown.
std::vector<std::int64_t> WalkAPage(ReadAhead& read_ahead, std::optional<std::int64_t> start) {
  std::optional<std::int64_t> at = read_ahead.FirstId();
  if (!at) return {};
  if (start) {
    at = *start >= *at && read_ahead.HasId(*start) ? start : std::nullopt;
  } else {
    at = read_ahead.LastId();
  }
  std::vector<std::int64_t> shown;
  bool before_first = false;
  for (int count = 1; at && count <= 10; ++count) {
    shown.push_back(read_ahead.Message(*at).id);
    const std::optional<std::int64_t> previous = read_ahead.IdBefore(*at);
    before_first = !previous;
    if (previous) at = previous;
  }
  std::optional<std::int64_t> forward = before_first ? read_ahead.FirstId() : at;
  for (int steps = 1; forward && steps <= 20; ++steps) {
    const std::optional<std::int64_t> next = read_ahead.IdAfter(*forward);
    if (!next) break;
    forward = next;
  }
  return shown;
}

TEST(ReadAhead, PagesCostTheirRoundTrips) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 1000; ++id) ids.push_back(id);
  const struct {
    const char* page;
    std::optional<std::int64_t> start;
    std::int64_t first_shown;
    int reads;
  } cases[] = {
      {"the first page", std::nullopt, 1000, 1},
      {"a page further back", 500, 500, 2},
      {"the oldest page", 10, 10, 2},
      {"a page near the newest", 995, 995, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    TableInMemory table(ids);
    ReadAhead read_ahead(table);
    read_ahead.Begin();
    table.SnapshotBegins();
    const std::vector<std::int64_t> shown = WalkAPage(read_ahead, c.start);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), c.first_shown);
    EXPECT_EQ(shown.back(), std::max<std::int64_t>(c.first_shown - 9, 1));
    EXPECT_EQ(table.reads, c.reads);
  }
}

}  // namespace
}  // namespace chat::store::postgres
