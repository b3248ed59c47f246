// chat-admin list: the newest messages, one visible line each.
#include <gtest/gtest.h>

#include "admin_process.h"
#include "platform/utf8.h"
#include "terminal_text.h"

namespace chat::testing {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(AdminList, NewestFirstWithEveryField) {
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "太郎", "taro@example.jp", "一行目\r\n二行目 <b>&#12316;"));
  board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES "
              "('evil' || char(27) || '[2J', 'x@y', 'bell' || char(7) || char(155) || 'ｶﾀｶﾅ', '2026-12-12 09:05:01')");
  const std::string time = board.Query("SELECT Time FROM CHAT WHERE id = 1")[0];

  const ChildOutcome result = RunAdmin({"list", "--dir", board.directory(), "--width", "200"});
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(Lines(result.output),
            (std::vector<std::string>{"2  2026-12-12 09:05:01  evil␛[2J  <x@y>  bell␇\xEF\xBF\xBDｶﾀｶﾅ",
                                      "1  " + time + "  太郎  <taro@example.jp>  一行目↵二行目 <b>&#12316;"}));
  // Nothing that a terminal would take as a control sequence.
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.output.find('\r'), std::string::npos);
}

TEST(AdminList, CountsAndWidth) {
  BoardInstall board;
  for (int i = 1; i <= 25; ++i)
    board.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('名前" + std::to_string(i) +
                "', 'a@x', '" + std::string(60, 'w') + "あいうえお', '2026-12-12 09:05:01')");
  const std::vector<std::string> all = Lines(RunAdmin({"list", "--dir", board.directory()}).output);
  ASSERT_EQ(all.size(), 20u);  // the default
  EXPECT_EQ(all.front().rfind("25  ", 0), 0u);
  EXPECT_EQ(all.back().rfind("6  ", 0), 0u);
  const std::vector<std::string> two = Lines(RunAdmin({"list", "2", "--dir", board.directory()}).output);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].rfind("24  ", 0), 0u);
  EXPECT_EQ(Lines(RunAdmin({"list", "100", "--dir", board.directory()}).output).size(), 25u);

  // Not a terminal: 80 columns unless --width says otherwise.
  for (const auto& [args, width] : {std::pair<std::vector<std::string>, int>{{}, 80}, {{"--width", "41"}, 41}}) {
    std::vector<std::string> command{"list", "3", "--dir", board.directory()};
    command.insert(command.end(), args.begin(), args.end());
    for (const std::string& line : Lines(RunAdmin(command).output)) {
      const std::u16string text = platform::Utf8ToUtf16(line);
      EXPECT_EQ(admin::DisplayWidth(text), width) << line;
      EXPECT_EQ(text.back(), u'…');
    }
  }
}

TEST(AdminList, EmptyStoreListsNothing) {
  BoardInstall board;
  const ChildOutcome result = RunAdmin({"list", "--dir", board.directory()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace chat::testing
