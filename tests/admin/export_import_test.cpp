// chat-admin export and import: every kind of text the board accepts makes
// the round trip unchanged, and import stores all or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "admin_process.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// Fills a board with every kind of text: through chat.cgi as visitors post,
// and beyond the BMP through an outside tool, since code page 932 cannot
// carry those characters.
void FillWithEveryKindOfText(const BoardInstall& board) {
  // The longest texts the board can take in, beyond the message-length rule.
  board.SetPostingRules({"message-length=off"});
  // The longest texts: 32,766 characters without a %-escape, and a field of
  // 32,766 characters as sent whose escapes decode to fewer.
  std::string plain;
  for (int i = 0; i < 32766; ++i) plain += (i % 7 == 6) ? ' ' : static_cast<char>('a' + i % 26);
  std::string escaped;
  for (int i = 0; i < 5000; ++i) escaped += "あ";  // 6 characters each as sent: %82%A0
  escaped += std::string(32766 - 5000 * 6, 'z');
  const std::vector<std::array<std::string, 3>> postings = {
      {"山田太郎", "taro@example.jp", "こんにちは、世界。〜ですね"},
      {"ﾊﾝｶｸｶﾀｶﾅ", "kana@example.jp", "ｱｲｳｴｵ ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟ"},
      {"<b>markup</b>", "<a href=x>@y", "<script>alert(\"x\")</script> &amp; <FONT COLOR=#ff0000>"},
      {"改行", "cr@lf", "一行目\r\n二行目\r\n\r\n四行目"},
      {"参照", "ref@x", "&#12316; &#x301C; &lt;"},
      {"quote \"name\"", "back\\slash@x", "\"quoted\" \\ \\\\ \x01\x02\x08\t\x0b\x0c\x1b\x1f\x7f end"},
      {"long", "plain@x", plain},
      {"長文", "escaped@x", escaped},
  };
  for (const auto& [name, address, text] : postings) ASSERT_TRUE(PostThroughBoard(board, name, address, text)) << name;
  ASSERT_EQ(board.Query("SELECT length(kakikomi) FROM CHAT WHERE Name IN ('long', '長文') ORDER BY id"),
            (std::vector<std::string>{"32766", "7766"}));
  // Characters that code page 932 cannot carry, and half-width katakana that
  // the board widens when posted, come from an outside tool.
  std::string outside;
  for (int i = 0; i < 32766 / 3; ++i) outside += "\xF0\x9F\x8D\xA3ｱ漢";
  board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES "
              "('\xF0\xA0\xAE\xB7野家', '\xF0\x9F\x98\x80@x', '絵文字 ﾊﾝｶｸ \xF0\xA9\xB8\xBD', "
              "'2026-12-12 09:05:01')");
  board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('outside', 'o', '" + outside +
              "', '2026-12-12 09:05:01')");
  // A removed message leaves a gap that the ids keep.
  board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('gone', 'g', 'g', '2026-12-12 09:05:02')");
  board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('last', 'l', 'l', '2026-12-12 09:05:03')");
  board.Query("DELETE FROM CHAT WHERE Name = 'gone'");
}

TEST(AdminExportImport, RoundTripIsByteIdentical) {
  BoardInstall source;
  FillWithEveryKindOfText(source);
  const ChildOutcome exported = RunAdmin({"export", "--dir", source.directory()});
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  EXPECT_EQ(exported.errors, "exported 11 messages; ids given out up to 12\n");
  const std::string& a = exported.output;
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 12);
  EXPECT_TRUE(a.ends_with("\"Time\":\"2026-12-12 09:05:03\"}\n{\"id_counter\":12}\n"));
  // What JSON must escape is escaped; everything else is plain UTF-8.
  EXPECT_NE(a.find("\"kakikomi\":\"一行目\\r\\n二行目\\r\\n\\r\\n四行目\""), std::string::npos);
  EXPECT_NE(a.find("\\\"quoted\\\" \\\\ \\\\\\\\ \\u0001\\u0002\\b\\t\\u000b\\f\\u001b\\u001f\x7f end"),
            std::string::npos);
  EXPECT_NE(a.find("\"Name\":\"\xF0\xA0\xAE\xB7野家\""), std::string::npos);
  EXPECT_NE(a.find("&#12316;"), std::string::npos);
  EXPECT_NE(a.find("絵文字 ﾊﾝｶｸ \xF0\xA9\xB8\xBD"), std::string::npos);
  EXPECT_NE(a.find("{\"id\":12,\"Name\":\"last\""), std::string::npos);

  BoardInstall target;
  const std::string file = target.directory() + "/messages.jsonl";
  WriteFile(file, a);
  const ChildOutcome imported = RunAdmin({"import", "--dir", target.directory(), file});
  ASSERT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(imported.output, "imported 11 messages; new postings get ids above 12\n");
  const ChildOutcome again = RunAdmin({"export", "--dir", target.directory()});
  ASSERT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.output, a);
  // The stores agree byte for byte, and so do the boards' pages.
  EXPECT_EQ(RawRows(target), RawRows(source));
  EXPECT_EQ(target.Get().output, source.Get().output);
  EXPECT_EQ(target.Get("B2=1&next=1").output, source.Get("B2=1&next=1").output);
  // A posting after the move gets an id above every imported one.
  ASSERT_TRUE(PostThroughBoard(target, "n", "a", "after the move"));
  EXPECT_EQ(target.Query("SELECT max(id) FROM CHAT"), (std::vector<std::string>{"13"}));
}

TEST(AdminExportImport, EmptyStoreAndStandardInput) {
  BoardInstall empty;
  const ChildOutcome exported = RunAdmin({"export", "--dir", empty.directory()});
  EXPECT_EQ(exported.exit_status, 0);
  EXPECT_EQ(exported.output, "{\"id_counter\":0}\n");
  // An input without a message is far more often a program that failed in
  // front of the pipe than an empty board: refused unless asked for.
  for (const std::string& input : {std::string(), exported.output}) {
    const ChildOutcome refused = RunAdmin({"import", "--dir", empty.directory(), "-"}, {}, input);
    EXPECT_EQ(refused.exit_status, 1) << input;
    EXPECT_EQ(refused.output, "") << input;
    EXPECT_EQ(refused.errors,
              "chat-admin import: the input holds no message; nothing was stored (--allow-empty imports it all the "
              "same)\n")
        << input;
    EXPECT_EQ(RunAdmin({"import", "--dir", empty.directory(), "--allow-empty", "-"}, {}, input).output,
              "imported 0 messages; new postings get ids above 0\n");
  }
  const std::string no_message = empty.directory() + "/empty.jsonl";
  WriteFile(no_message, "");
  EXPECT_NE(RunAdmin({"import", "--dir", empty.directory(), no_message}).errors.find(no_message + " holds no message"),
            std::string::npos);

  const std::string lines =
      "{\"id\":5,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\r\n"
      "{\"id\":2,\"Name\":\"m\",\"address\":\"b\",\"kakikomi\":\"\\u3042\",\"Time\":\"2025-01-31 23:59:59\"}";
  const ChildOutcome imported = RunAdmin({"import", "--dir", empty.directory(), "-"}, {}, lines);
  EXPECT_EQ(imported.exit_status, 0) << imported.errors;
  EXPECT_EQ(imported.output,
            "imported 2 messages; new postings get ids above 5\n"
            "the input has no id counter: ids above 5 that the old store gave out may be given out again\n");
  EXPECT_EQ(empty.Query("SELECT id, Name, kakikomi, Time FROM CHAT ORDER BY id"),
            (std::vector<std::string>{"2|m|あ|2025-01-31 23:59:59", "5|n|k|2026-12-12 09:05:01"}));
}

// The newest messages removed before a move: their ids are never given out
// again by the new store. A file from before the id counter (no last line)
// still imports, and then only the highest moved id is known.
TEST(AdminExportImport, MovesKeepTheIdCounter) {
  BoardInstall source;
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(PostThroughBoard(source, "n", "a", "message " + std::to_string(i)));
  ASSERT_EQ(RunAdmin({"delete", "--dir", source.directory(), "6", "5", "2"}).exit_status, 0);
  const ChildOutcome exported = RunAdmin({"export", "--dir", source.directory()});
  ASSERT_EQ(exported.exit_status, 0) << exported.errors;
  ASSERT_TRUE(exported.output.ends_with("\n{\"id_counter\":6}\n")) << exported.output;
  const std::string old_format = exported.output.substr(0, exported.output.rfind("{\"id_counter\""));

  const struct {
    std::string file;
    long long next_id;
    std::string summary;
  } moves[] = {
      {exported.output, 7, "imported 3 messages; new postings get ids above 6\n"},
      {old_format, 5,
       "imported 3 messages; new postings get ids above 4\n"
       "the input has no id counter: ids above 4 that the old store gave out may be given out again\n"},
  };
  for (const auto& move : moves) {
    BoardInstall target;
    const ChildOutcome imported = RunAdmin({"import", "--dir", target.directory(), "-"}, {}, move.file);
    ASSERT_EQ(imported.exit_status, 0) << imported.errors;
    EXPECT_EQ(imported.output, move.summary);
    EXPECT_EQ(RawRows(target), RawRows(source));
    ASSERT_TRUE(PostThroughBoard(target, "n", "a", "after the move"));
    EXPECT_EQ(target.Query("SELECT id FROM CHAT WHERE kakikomi = 'after the move'"),
              (std::vector<std::string>{std::to_string(move.next_id)}));
  }
}

TEST(AdminExportImport, IdCounterIsCheckedWithTheRest) {
  BoardInstall board;
  const std::string message =
      "{\"id\":9,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\n";
  const struct {
    std::string file;
    std::string report;
  } cases[] = {
      // Two exports joined: the first one's counter is not the last line.
      {message + "{\"id_counter\":9}\n" + message + "{\"id_counter\":9}\n",
       "-:2: the id counter must be the last line\nchat-admin import: -:3: id 9 already on line 1\n"},
      {message + "{\"id_counter\":8}\n", "-:2: id counter 8 is below id 9 on line 1\n"},
      {message + "{\"id_counter\":9}\n\n", "-:2: the id counter must be the last line\n"},
  };
  for (const auto& c : cases) {
    const ChildOutcome result = RunAdmin({"import", "--dir", board.directory(), "-"}, {}, c.file);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.errors.starts_with("chat-admin import: " + c.report)) << result.errors;
    EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"0"}));
  }
}

TEST(AdminExportImport, ImportStoresAllOrNothing) {
  BoardInstall board;
  const std::string good =
      "{\"id\":1,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\n";
  const std::string file = board.directory() + "/in.jsonl";
  WriteFile(file, good +
                      "{\"id\":2,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-02-30 00:00:00\"}\n" +
                      "\n" + good +
                      "{\"id\":3,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\n");
  const ChildOutcome result = RunAdmin({"import", "--dir", board.directory(), file});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.errors.find(file + ":2: \"Time\" is not a date and time"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(file + ":3: not valid JSON"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(file + ":4: id 1 already on line 1"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("3 bad lines in " + file + "; nothing was stored"), std::string::npos);
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"0"}));

  // A store that holds messages is refused whole.
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "already here"));
  WriteFile(file, "{\"id\":7,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}\n");
  const ChildOutcome full = RunAdmin({"import", "--dir", board.directory(), file});
  EXPECT_EQ(full.exit_status, 1);
  // The 5 is a failure number, shown as one, not a count of messages.
  EXPECT_NE(full.errors.find("the store already holds messages (error 5)\n"), std::string::npos) << full.errors;
  EXPECT_EQ(board.Query("SELECT id, kakikomi FROM CHAT"), (std::vector<std::string>{"1|already here"}));

  EXPECT_EQ(RunAdmin({"import", "--dir", board.directory(), "/nonexistent.jsonl"}).exit_status, 1);
}

}  // namespace
}  // namespace chat::testing
