// Many postings at once while others page through the board: every posting is
// stored exactly once, ids rise, and every page is one consistent snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "../board_test_support.h"
#include "request_process.h"

namespace chat::testing {
namespace {

constexpr int kPosters = 32;
constexpr int kPostingsEach = 10;
constexpr int kReaders = 4;

struct PageSeen {
  std::vector<long long> ids;
  long long previous = -1;  // -1: the page has no older-page button
  long long next = -1;
};

std::string Marker(int poster, int sequence) {
  char text[32];
  std::snprintf(text, sizeof text, "p%02d-s%02d", poster, sequence);
  return text;
}

// One of the processes that run side by side: a poster or a reader.
struct Client {
  int number = 0;
  bool reader = false;
  int sent = 0;                 // postings sent so far (posters)
  long long previous = -1;      // where the reader goes next; -1: newest page
  std::unique_ptr<RequestProcess> process;
};

TEST(Concurrency, PostersAndReadersAtOnce) {
  BoardInstall board;
  const std::string program = board.directory() + "/chat.cgi";
  std::vector<Client> clients;
  for (int i = 0; i < kPosters + kReaders; ++i) {
    Client& c = clients.emplace_back();
    c.reader = i >= kPosters;
    c.number = c.reader ? i - kPosters : i;
  }

  std::vector<PageSeen> pages;
  int posting_pages = 0;
  int postings_done = 0;
  int older_pages = 0;  // pages reached with the older-page button
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto start = [&](Client& c) {
    if (!c.reader) {
      const std::string body = PostingBody("poster" + std::to_string(c.number), "p@example.jp",
                                           Marker(c.number, c.sent) + " 同時の書きこみ");
      c.process = std::make_unique<RequestProcess>(program, PostEnvironment(body), body);
    } else if (c.previous < 0) {
      c.process = std::make_unique<RequestProcess>(
          program, std::map<std::string, std::string>{{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/chat.cgi"}}, "");
    } else {
      const std::string body = "previous=" + std::to_string(c.previous) + "&B3=1";
      c.process = std::make_unique<RequestProcess>(program, PostEnvironment(body), body);
    }
  };
  for (Client& c : clients) start(c);

  while (postings_done < kPosters * kPostingsEach) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "postings did not finish in time";
    bool any = false;
    for (Client& c : clients) {
      if (!c.process || !c.process->Finished()) continue;
      any = true;
      const ProcessOutcome outcome = c.process->Wait();
      c.process.reset();
      ASSERT_EQ(outcome.exit_status, 0);
      ASSERT_TRUE(IsWholePage(outcome.output));
      ASSERT_FALSE(IsErrorPage(outcome.output)) << ErrorMessageOf(outcome.output);
      if (!c.reader) {
        ++posting_pages;
        ++postings_done;
        if (++c.sent < kPostingsEach) start(c);
        continue;
      }
      PageSeen page{ShownIds(outcome.output), HiddenValue(outcome.output, "previous"),
                    HiddenValue(outcome.output, "next")};
      pages.push_back(page);
      if (c.previous >= 0) ++older_pages;
      // Page on to older messages; from the oldest, start over at the newest.
      c.previous = page.previous;
      start(c);
    }
    if (!any) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (Client& c : clients) {
    if (c.process) c.process->Wait();
  }

  // Every posting exactly once, each poster's in rising ids.
  const std::vector<std::string> rows = board.Query("SELECT id, kakikomi FROM CHAT ORDER BY id");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kPosters * kPostingsEach));
  std::vector<long long> ids;
  std::map<std::string, long long> id_of;
  for (const std::string& row : rows) {
    const size_t bar = row.find('|');
    ids.push_back(std::stoll(row.substr(0, bar)));
    ASSERT_TRUE(id_of.emplace(row.substr(bar + 1, 7), ids.back()).second) << "twice: " << row;
  }
  for (int p = 0; p < kPosters; ++p) {
    for (int s = 0; s < kPostingsEach; ++s) {
      ASSERT_TRUE(id_of.count(Marker(p, s))) << "lost: " << Marker(p, s);
      if (s > 0) {
        EXPECT_GT(id_of[Marker(p, s)], id_of[Marker(p, s - 1)]) << Marker(p, s);
      }
    }
  }

  // Every page is a run of the final id order (postings only add at the
  // end), and its buttons carry the ids just past that run.
  auto index_of = [&](long long id) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    return it != ids.end() && *it == id ? it - ids.begin() : -1L;
  };
  int checked = 0;
  for (const PageSeen& page : pages) {
    if (page.ids.empty()) continue;  // the store was still empty
    ++checked;
    ASSERT_LE(page.ids.size(), 10u);
    const long first = index_of(page.ids.front());
    ASSERT_GE(first, 0);
    for (size_t k = 0; k < page.ids.size(); ++k) ASSERT_EQ(page.ids[k], ids[first - k]) << "page not a run";
    const long last = first - static_cast<long>(page.ids.size()) + 1;
    if (last == 0) {
      EXPECT_EQ(page.previous, -1);
    } else {
      EXPECT_EQ(page.ids.size(), 10u);
      EXPECT_EQ(page.previous, ids[last - 1]);
    }
    // Newer-page value: position S+10 (or 20 from the oldest pages), or the
    // newest of that moment.
    const long next = index_of(page.next);
    ASSERT_GE(next, first);
    EXPECT_LE(next, first >= 10 ? first + 10 : 19);
  }
  EXPECT_GT(checked, kReaders);
  EXPECT_GT(older_pages, 0);
  std::printf("concurrency: %d posters x %d postings = %d stored exactly once; %d pages read alongside "
              "(%d of them older pages), %d with messages checked\n",
              kPosters, kPostingsEach, posting_pages, static_cast<int>(pages.size()), older_pages, checked);
}

}  // namespace
}  // namespace chat::testing
