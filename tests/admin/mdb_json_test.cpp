// Moving in from chat.mdb: the lines mdb-json writes for the table CHAT,
// piped into chat-admin import, give a board whose pages are those of a
// store that held the same rows from the start.
#include <gtest/gtest.h>

#include <array>

#include "admin_process.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// fixtures/chat_mdb.jsonl in the form of
// `mdb-json -T '%Y-%m-%d %H:%M:%S' chat.mdb CHAT`: keys in the table's column
// order, no spaces, `"` and `\` escaped by a backslash, control characters
// as \u00XX, and a column left out when its value is empty.
const std::string kFixture = std::string(CHAT_ADMIN_FIXTURES) + "/chat_mdb.jsonl";

// The rows of that table, as Access held them: id, Name, address, kakikomi,
// Time.
const std::vector<std::array<std::string, 5>> kRows = {
    {"1", "山田太郎", "taro@example.jp", "こんにちは。初めて書き込みます。", "2001-04-01 09:00:00"},
    {"2", "ﾊﾝｶｸｶﾅ", "kana@example.jp", "ｱｲｳｴｵ ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟﾌﾟ ｰ｢｣､｡", "2001-04-01 09:05:30"},
    {"4", "改行", "crlf@example.jp", "一行目\r\n二行目\r\n\r\n四行目", "2001-04-02 23:59:59"},
    {"5", R"("引用"さん)", R"(back\slash@example.jp)", R"(C:\WINDOWS\TEMP と "二重引用符" と \\ の二つ)",
     "2001-04-03 00:00:00"},
    {"7", "名無し", "", "メールアドレスなし", "2001-04-03 12:34:56"},
    {"8", "<b>太字</b>", "tag@example.jp", "<FONT COLOR=#ff0000>赤い文字 &amp; <i>斜体</i></FONT>",
     "2001-04-04 08:00:00"},
    {"9", "髙﨑", "ibm@example.jp", "①②③ ～ ∥ －\tタブの後", "2001-04-05 18:30:00"},
    {"12", "", "noname@example.jp", "名前なし", "2001-04-06 07:07:07"},
    {"13", "花子", "hanako@example.jp", "春はあけぼの。", "2001-04-07 06:00:00"},
    {"14", "次郎", "jiro@example.jp", "夏は夜。", "2001-04-08 21:00:00"},
    {"20", "三郎", "saburo@example.jp", "秋は夕暮れ。", "2001-04-09 17:45:00"},
    {"21", "四郎", "shiro@example.jp", "冬はつとめて。", "2001-04-10 05:15:00"},
    {"30", "最後", "last@example.jp", "最新の書き込み\r\n二行目", "2001-04-11 10:00:00"},
};

std::string SqlText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// `command` run by /bin/sh, so that chat-admin reads a real pipe.
ChildOutcome Shell(const std::string& command) { return RunAdmin({"-c", command}, {}, "", "/bin/sh"); }

TEST(MovingInFromChatMdb, PipedLinesServeTheSamePages) {
  BoardInstall from_start;
  for (const auto& [id, name, address, text, time] : kRows)
    from_start.Query("INSERT INTO CHAT (id, Name, address, kakikomi, Time) VALUES (" + id + ", " + SqlText(name) +
                     ", " + SqlText(address) + ", " + SqlText(text) + ", " + SqlText(time) + ")");

  BoardInstall moved;
  const ChildOutcome imported =
      Shell("/bin/cat " + kFixture + " | " + CHAT_ADMIN_PATH + " import --dir " + moved.directory() + " -");
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(imported.output,
            "imported 13 messages; new postings get ids above 30\n"
            "the input has no id counter: ids above 30 that the old store gave out may be given out again\n"
            "2 messages had a text left out, stored as empty (Name 1, address 1)\n");
  EXPECT_EQ(RawRows(moved), RawRows(from_start));

  // Every page, walked by the buttons each page offers.
  const std::string first = moved.Get().output;
  EXPECT_EQ(first, from_start.Get().output);
  EXPECT_EQ(ShownIds(first), (std::vector<long long>{30, 21, 20, 14, 13, 12, 9, 8, 7, 5}));
  const std::string older_query = "B3=1&previous=" + std::to_string(HiddenValue(first, "previous"));
  const std::string older = moved.Get(older_query).output;
  EXPECT_EQ(older, from_start.Get(older_query).output);
  EXPECT_EQ(ShownIds(older), (std::vector<long long>{4, 2, 1}));
  const std::string newer_query = "B2=1&next=" + std::to_string(HiddenValue(older, "next"));
  EXPECT_EQ(moved.Get(newer_query).output, from_start.Get(newer_query).output);
  // The texts reach the page as the old board wrote them: code page 932,
  // half-width katakana kept, CR LF broken into lines.
  EXPECT_NE(older.find(Utf8ToCp932("ｱｲｳｴｵ ｶﾞｷﾞｸﾞ")), std::string::npos);
  EXPECT_NE(older.find(Utf8ToCp932("一行目\r<BR>二行目")), std::string::npos);
  EXPECT_NE(first.find(Utf8ToCp932("C:\\WINDOWS\\TEMP と \"二重引用符\"")), std::string::npos);
  EXPECT_FALSE(IsErrorPage(first));
}

// Access gives mdb-json no id counter; one the operator knows is added as
// the last line, as export writes it.
TEST(MovingInFromChatMdb, AKnownIdCounterAddedToThePipeline) {
  BoardInstall moved;
  const ChildOutcome imported = Shell("{ /bin/cat " + kFixture + "; echo '{\"id_counter\":50}'; } | " +
                                     CHAT_ADMIN_PATH + " import --dir " + moved.directory() + " -");
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_TRUE(imported.output.starts_with("imported 13 messages; new postings get ids above 50\n")) << imported.output;
  ASSERT_TRUE(PostThroughBoard(moved, "n", "a", "after the move"));
  EXPECT_EQ(moved.Query("SELECT max(id) FROM CHAT"), (std::vector<std::string>{"51"}));
}

// Access ignores letter case in column names, and mdb-json writes them as the
// table spells them: a table whose key column is "ID" moves like one with
// "id".
TEST(MovingInFromChatMdb, ColumnsSpelledInAnotherCase) {
  BoardInstall plain;
  ASSERT_EQ(Shell("/bin/cat " + kFixture + " | " + CHAT_ADMIN_PATH + " import --dir " + plain.directory() + " -")
                .exit_status,
            0);
  BoardInstall spelled;
  const std::string respell = "/bin/sed 's/\"id\":/\"ID\":/; s/\"Time\":/\"TIME\":/; s/\"Name\":/\"name\":/' " + kFixture;
  ASSERT_TRUE(Shell(respell).output.starts_with("{\"ID\":1,\"name\":"));
  const ChildOutcome imported =
      Shell(respell + " | " + CHAT_ADMIN_PATH + " import --dir " + spelled.directory() + " -");
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_TRUE(imported.output.starts_with("imported 13 messages; new postings get ids above 30\n")) << imported.output;
  EXPECT_EQ(RawRows(spelled), RawRows(plain));
}

// A row whose id or time mdb-json left out, or a time in mdb-json's default
// form, cannot be moved as it stood: the whole import is refused.
TEST(MovingInFromChatMdb, RowsThatCannotKeepTheirIdOrTimeStopTheMove) {
  const std::string fixture = ReadFile(kFixture);
  ASSERT_FALSE(fixture.empty());
  const struct {
    std::string line;
    std::string report;
  } cases[] = {
      {"{\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2001-04-12 10:00:00\"}",
       "key \"id\" is missing: a message keeps its id"},
      {"{\"id\":31,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\"}", "key \"Time\" is missing: a message keeps its time"},
      {"{\"id\":31,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"04/12/01 10:00:00\"}",
       "\"Time\" is not a date and time written YYYY-MM-DD HH:MM:SS"},
      {"{\"id\":31,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2001-04-12 10:00:00\",\"Extra\":1}",
       "unknown key \"Extra\""},
  };
  for (const auto& c : cases) {
    BoardInstall board;
    const ChildOutcome result = RunAdmin({"import", "--dir", board.directory(), "-"}, {}, fixture + c.line + "\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.errors.find("-:14: " + c.report), std::string::npos) << result.errors;
    EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"0"}));
  }
}

}  // namespace
}  // namespace chat::testing
