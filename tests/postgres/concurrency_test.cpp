// Many processes post at once while others page: every posting is stored
// exactly once, and every page is whole and consistent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "board_test_support.h"
#include "store_board.h"

namespace chat::testing {
namespace {

constexpr int kPosters = 32;
constexpr int kPostingsEach = 10;
constexpr int kReaders = 4;
constexpr int kWalksEach = 6;

// A page is consistent when it shows 10 messages newest first (fewer only
// on the oldest page), its older-page value lies below them and its
// newer-page value at or above them. Gives what is wrong, or "".
std::string PageFault(const std::string& page) {
  if (IsErrorPage(page)) return "error page: " + ErrorMessageOf(page);
  const std::vector<long long> ids = ShownIds(page);
  if (ids.empty()) return "";
  for (size_t i = 1; i < ids.size(); ++i)
    if (ids[i] >= ids[i - 1]) return "ids out of order";
  const long long older = HiddenValue(page, "previous");
  const long long newer = HiddenValue(page, "next");
  if (older != -1 && (ids.size() != 10 || older >= ids.back())) return "bad older-page value";
  if (newer < ids.front()) return "bad newer-page value";
  if (page.find("</BODY></HTML>\r\n") == std::string::npos) return "page cut short";
  return "";
}

// The text of posting `i` of poster `p`.
std::string PostingText(int p, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "m%d-%d", p, i);
  return text;
}

// In a child: posts or pages, then ends with 0 when all went well.
[[noreturn]] void Poster(const StoreBoard& board, int number) {
  for (int i = 0; i < kPostingsEach; ++i) {
    const std::string page =
        board.Post("name=p&address=a&kakikomi=" + PostingText(number, i)).output;
    if (IsErrorPage(page) || PageFault(page) != "") {
      fprintf(stderr, "poster %d: %s\n", number, PageFault(page).c_str());
      _exit(1);
    }
  }
  _exit(0);
}

[[noreturn]] void Reader(const StoreBoard& board, int number) {
  for (int walk = 0; walk < kWalksEach; ++walk) {
    std::string page = board.Get().output;
    // Older pages until the oldest; bounded, the board holds at most 320.
    for (int step = 0; step < 40; ++step) {
      if (const std::string fault = PageFault(page); !fault.empty()) {
        fprintf(stderr, "reader %d: %s\n", number, fault.c_str());
        _exit(1);
      }
      const long long older = HiddenValue(page, "previous");
      if (older < 0) break;
      page = board.Get("B3=1&previous=" + std::to_string(older)).output;
    }
  }
  _exit(0);
}

class Concurrency : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(Concurrency, PostingsAndPagingAtOnce) {
  StoreBoard board(GetParam());
  board.Seed(15);
  std::vector<pid_t> children;
  for (int i = 0; i < kPosters + kReaders; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (i < kPosters) Poster(board, i);
      Reader(board, i - kPosters);
    }
    children.push_back(pid);
  }
  // Bounded wait; children left after it are ended by their pids.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  EXPECT_EQ(failed, 0);

  const std::vector<std::string> texts = board.Query("SELECT kakikomi FROM CHAT WHERE id > 15");
  std::multiset<std::string> stored(texts.begin(), texts.end());
  EXPECT_EQ(stored.size(), static_cast<size_t>(kPosters * kPostingsEach));
  for (int p = 0; p < kPosters; ++p)
    for (int i = 0; i < kPostingsEach; ++i)
      EXPECT_EQ(stored.count(PostingText(p, i)), 1u) << PostingText(p, i);
  EXPECT_EQ(board.Query("SELECT count(DISTINCT id) FROM CHAT"),
            (std::vector<std::string>{std::to_string(15 + kPosters * kPostingsEach)}));
}

INSTANTIATE_TEST_SUITE_P(Stores, Concurrency, ::testing::ValuesIn(EverySetup()),
                         [](const auto& info) { return SetupName(info.param); });

}  // namespace
}  // namespace chat::testing
