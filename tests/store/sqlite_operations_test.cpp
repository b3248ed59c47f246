// The operator's store operations of the SQLite backend (newest, delete,
// export walk, import), called through the backend interface.
#include <gtest/gtest.h>

#include "platform/request_failure.h"
#include "platform/utf8.h"
#include "store/open_store.h"
#include "support/board_install.h"

namespace chat::testing {
namespace {

using store::MessageRecord;

store::NewMessage Message(const std::u16string& text) {
  return {u"name", u"a@x", text, platform::DateTime{2026, 12, 12, 9, 5, 1}};
}

std::vector<std::int64_t> AllIds(store::StoreSession& session) {
  std::vector<std::int64_t> ids;
  session.ForEachMessage([&](const MessageRecord& m) { ids.push_back(m.id); });
  return ids;
}

TEST(StoreOperations, NewestDeleteAndIdsNeverReused) {
  BoardInstall board;
  auto session = store::OpenStoreSession(board.StorePath());
  for (int i = 1; i <= 5; ++i) session->InsertMessage(Message(u"t" + std::u16string(1, u'0' + i)));

  std::vector<std::int64_t> newest;
  for (const MessageRecord& m : session->NewestMessages(3)) newest.push_back(m.id);
  EXPECT_EQ(newest, (std::vector<std::int64_t>{5, 4, 3}));
  EXPECT_EQ(session->NewestMessages(3)[0].kakikomi, u"t5");
  EXPECT_TRUE(session->NewestMessages(0).empty());
  EXPECT_TRUE(session->NewestMessages(-1).empty());
  EXPECT_EQ(session->NewestMessages(100).size(), 5u);

  // Missing and repeated ids are not reported as removed.
  EXPECT_EQ(session->DeleteMessages({5, 2, 9, 2}), (std::vector<std::int64_t>{2, 5}));
  EXPECT_EQ(AllIds(*session), (std::vector<std::int64_t>{1, 3, 4}));
  // The newest id was removed; the next message still gets a new one.
  EXPECT_EQ(session->InsertMessage(Message(u"after")), 6);
  EXPECT_TRUE(session->DeleteMessages({42}).empty());
}

TEST(StoreOperations, TimesComeBackAsStored) {
  BoardInstall board;
  const std::vector<std::string> times = {"2024-01-02T03:04:05", "2024-01-02 03:04:05.5", "yesterday", "",
                                          "2024-1-2 3:04:05"};
  for (const std::string& time : times)
    board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('n', 'a', 'k', '" + time + "')");
  board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('n', 'a', 'k', '2024-01-02 03:04:05')");
  auto session = store::OpenStoreSession(board.StorePath());
  std::vector<MessageRecord> records;
  session->ForEachMessage([&](const MessageRecord& m) { records.push_back(m); });
  ASSERT_EQ(records.size(), times.size() + 1);
  for (size_t i = 0; i < times.size(); ++i) {
    const auto* text = std::get_if<std::u16string>(&records[i].Time);
    ASSERT_NE(text, nullptr) << times[i];
    EXPECT_EQ(platform::Utf16ToUtf8(*text), times[i]);
  }
  const auto* time = std::get_if<platform::DateTime>(&records.back().Time);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(platform::FormatStoredDateTime(*time), "2024-01-02 03:04:05");
}

TEST(StoreOperations, ImportKeepsIdsAndIsAllOrNone) {
  BoardInstall board;
  auto session = store::OpenStoreSession(board.StorePath());
  MessageRecord a{3, u"n3", u"a3", u"k3", platform::DateTime{2020, 2, 29, 23, 59, 58}};
  MessageRecord b{10, u"n10", u"a10", u"k10", platform::DateTime{2021, 1, 1, 0, 0, 0}};
  MessageRecord clash = b;
  clash.kakikomi = u"same id";

  // A clash in the middle leaves the store as it was: empty.
  EXPECT_THROW(session->ImportMessages({a, b, clash}, 50), platform::RequestFailure);
  EXPECT_TRUE(AllIds(*session).empty());

  session->ImportMessages({a, b}, 0);
  EXPECT_EQ(board.Query("SELECT id, Name, kakikomi, Time FROM CHAT ORDER BY id"),
            (std::vector<std::string>{"3|n3|k3|2020-02-29 23:59:58", "10|n10|k10|2021-01-01 00:00:00"}));
  // Later postings go above the imported ids.
  EXPECT_EQ(session->InsertMessage(Message(u"new")), 11);

  // A store that holds messages takes no import.
  MessageRecord c{20, u"n", u"a", u"k", platform::DateTime{2021, 1, 1, 0, 0, 0}};
  try {
    session->ImportMessages({c}, 30);
    FAIL() << "import into a non-empty store";
  } catch (const platform::RequestFailure& failure) {
    EXPECT_EQ(platform::Utf16ToUtf8(failure.Description), "the store already holds messages");
  }
  EXPECT_EQ(AllIds(*session), (std::vector<std::int64_t>{3, 10, 11}));
  EXPECT_EQ(session->IdCounter(), 11);
}

// The id counter is the highest id ever given out, also after the newest
// messages are removed, and an import raises it but never lowers it.
TEST(StoreOperations, IdCounterSurvivesRemovalsAndImports) {
  const MessageRecord m{3, u"n", u"a", u"k", platform::DateTime{2021, 1, 1, 0, 0, 0}};
  const struct {
    const char* what;
    std::vector<MessageRecord> messages;
    std::int64_t id_counter;
    std::int64_t counter_after;  // before the store's own history is added
  } cases[] = {
      {"counter above the messages", {m}, 40, 40},
      {"counter at the highest id", {m}, 3, 3},
      {"no counter (an old export)", {m}, 0, 3},
      {"counter without messages", {}, 7, 7},
      {"nothing at all", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardInstall board;
    auto session = store::OpenStoreSession(board.StorePath());
    EXPECT_EQ(session->IdCounter(), 0);
    session->ImportMessages(c.messages, c.id_counter);
    EXPECT_EQ(session->IdCounter(), c.counter_after);
    EXPECT_EQ(session->InsertMessage(Message(u"next")), c.counter_after + 1);
  }
  // A store emptied by removals keeps its counter through an import of a
  // lower one.
  BoardInstall board;
  auto session = store::OpenStoreSession(board.StorePath());
  for (int i = 0; i < 9; ++i) session->InsertMessage(Message(u"t"));
  EXPECT_EQ(session->DeleteMessages({7, 8, 9}).size(), 3u);
  EXPECT_EQ(session->IdCounter(), 9);
  EXPECT_EQ(session->DeleteMessages({1, 2, 3, 4, 5, 6}).size(), 6u);
  session->ImportMessages({m}, 5);
  EXPECT_EQ(session->IdCounter(), 9);
  EXPECT_EQ(session->InsertMessage(Message(u"next")), 10);
}

}  // namespace
}  // namespace chat::testing
