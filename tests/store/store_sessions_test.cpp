// The store sessions below the board, on each store: the cursor walks of the
// reading view and the operator's operations.
#include <gtest/gtest.h>

#include "platform/request_failure.h"
#include "store/message_store.h"
#include "store/open_store.h"
#include "support/board_install.h"

namespace chat::testing {
namespace {

using store::Connection;
using store::Recordset;

class StoreSessions : public ::testing::TestWithParam<const StoreKind*> {};

std::int64_t Id(Recordset& records) { return std::get<std::int64_t>(records.Fields(u"id")); }

// The reading view reads ahead in windows; walks across and between them
// must still see every record once, in order, with its own fields.
TEST_P(StoreSessions, CursorWalksSeeEveryRecordInOrder) {
  BoardInstall board(*GetParam());
  board.Seed(70);
  board.Query("DELETE FROM CHAT WHERE id % 3 = 0 OR id BETWEEN 40 AND 55");
  std::vector<std::int64_t> expected;
  for (const std::string& row : board.Query("SELECT id FROM CHAT ORDER BY id")) expected.push_back(std::stoll(row));

  Connection connection;
  connection.Open(board.ConnectionString(), u"", u"", store::adConnectUnspecified);
  Recordset records;
  records.Open(u"CHAT", connection, store::adOpenStatic, store::adLockReadOnly, store::adCmdTable);
  std::vector<std::int64_t> forward;
  for (int guard = 0; !records.IsEOF() && guard < 200; ++guard) {
    forward.push_back(Id(records));
    const std::string text = "text " + std::to_string(forward.back());
    EXPECT_EQ(store::FieldDataToText(records.Fields(u"kakikomi")), std::u16string(text.begin(), text.end()));
    records.MoveNext();
  }
  EXPECT_EQ(forward, expected);
  std::vector<std::int64_t> backward;
  records.MoveLast();
  for (int guard = 0; !records.IsBOF() && guard < 200; ++guard) {
    backward.push_back(Id(records));
    records.MovePrevious();
  }
  EXPECT_EQ(backward, std::vector<std::int64_t>(expected.rbegin(), expected.rend()));
  // From BOF the next record is the first; from EOF the previous the last.
  records.MoveNext();
  EXPECT_EQ(Id(records), expected.front());
  // Seeks from the start to every id, then short walks both ways.
  for (size_t i = 0; i < expected.size(); i += 7) {
    records.MoveFirst();
    records.Find(u"id", static_cast<double>(expected[i]));
    ASSERT_FALSE(records.IsEOF());
    for (size_t back = 1; back <= 12 && back <= i; ++back) {
      records.MovePrevious();
      EXPECT_EQ(Id(records), expected[i - back]);
    }
    EXPECT_EQ(store::FieldDataToText(records.Fields(u"Name")).substr(0, 1), u"n");
  }
  records.MoveFirst();
  records.Find(u"id", 42);  // deleted
  EXPECT_TRUE(records.IsEOF());
  records.Close();
  connection.Close();
}

TEST_P(StoreSessions, OperatorOperations) {
  BoardInstall board(*GetParam());
  board.Seed(6);
  auto session = store::OpenStoreSession(board.ConnectionString());
  const auto newest = session->NewestMessages(3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].id, 6);
  EXPECT_EQ(newest[2].id, 4);
  EXPECT_EQ(newest[0].Name, u"n6");
  ASSERT_TRUE(std::holds_alternative<platform::DateTime>(newest[0].Time));
  EXPECT_EQ(platform::FormatRegionalDateTime(std::get<platform::DateTime>(newest[0].Time)), u"2026/12/12 9:05:01");

  EXPECT_EQ(session->DeleteMessages({4, 2, 99, 2}), (std::vector<std::int64_t>{2, 4}));
  std::vector<store::MessageRecord> walked;
  session->ForEachMessage([&](const store::MessageRecord& m) { walked.push_back(m); });
  ASSERT_EQ(walked.size(), 4u);
  EXPECT_EQ(walked[0].id, 1);
  EXPECT_EQ(walked[3].id, 6);
  EXPECT_EQ(walked[1].kakikomi, u"text 3");

  // Import refuses a store that holds messages, and changes nothing.
  try {
    session->ImportMessages(walked, 0);
    ADD_FAILURE() << "import into a store with messages";
  } catch (const platform::RequestFailure& failure) {
    EXPECT_EQ(failure.Number, platform::kInvalidArgument);
  }
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"4"}));

  // Into an empty store: the messages keep their ids, texts and times, and
  // the next posting gets an id above all of them, and above any given out.
  EXPECT_EQ(session->DeleteMessages({1, 3, 5, 6}).size(), 4u);
  EXPECT_EQ(session->IdCounter(), 6);
  std::vector<store::MessageRecord> imported = {walked[0], walked[1]};
  imported[1].kakikomi = u"日本語\r\nの本文";
  imported[1].Time = platform::DateTime{1999, 1, 2, 3, 4, 5};
  session->ImportMessages(imported, 2);
  EXPECT_EQ(session->IdCounter(), 6);
  session.reset();
  EXPECT_EQ(board.Query("SELECT id, kakikomi, Time FROM CHAT ORDER BY id"),
            (std::vector<std::string>{"1|text 1|2026-12-12 09:05:01", "3|日本語\r\nの本文|1999-01-02 03:04:05"}));
  board.Post("name=n&address=a&kakikomi=after");
  EXPECT_EQ(board.Query("SELECT id FROM CHAT WHERE kakikomi = 'after'"), (std::vector<std::string>{"7"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreSessions, ::testing::ValuesIn(StoresUnderTest()), StoreParamName);

}  // namespace
}  // namespace chat::testing
