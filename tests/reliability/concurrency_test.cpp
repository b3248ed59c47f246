// Many postings at once while others page through the board, on each store
// and through chat.cgi and chat.fcgi: every posting is stored exactly once,
// ids rise, and every page is whole and one consistent snapshot, in the
// order of commits where the store gives ids in that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "support/board_install.h"
#include "support/page_reading.h"
#include "support/response_shape.h"

namespace chat::testing {
namespace {

constexpr int kPosters = 32;
constexpr int kPostingsEach = 10;
constexpr int kReaders = 4;
// Each reader pages from the newest page to the oldest at least this often.
constexpr int kWalksEach = 6;
// Messages there before the postings start, so that readers page from the
// first request on.
constexpr int kSeeded = 15;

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

// One of the clients that send requests side by side: a poster or a reader.
struct Client {
  int number = 0;
  bool reader = false;
  int sent = 0;             // postings sent so far (posters)
  int walks = 0;            // times the oldest page was reached (readers)
  long long previous = -1;  // where the reader goes next; -1: newest page
  std::future<ChildOutcome> answer;
};

class Concurrency : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(Concurrency, PostersAndReadersAtOnce) {
  BoardInstall board(GetParam());
  board.Seed(kSeeded);
  std::vector<Client> clients;
  for (int i = 0; i < kPosters + kReaders; ++i) {
    Client& c = clients.emplace_back();
    c.reader = i >= kPosters;
    c.number = c.reader ? i - kPosters : i;
  }

  std::vector<PageSeen> pages;
  int postings_done = 0;
  int older_pages = 0;  // pages reached with the older-page button
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  auto start = [&](Client& c) {
    if (!c.reader) {
      c.answer = board.Begin(CgiPost(PostingBody("poster" + std::to_string(c.number), "p@example.jp",
                                                 Marker(c.number, c.sent) + " 同時の書きこみ")));
    } else if (c.previous < 0) {
      c.answer = board.Begin(CgiGet());
    } else {
      c.answer = board.Begin(CgiPost("previous=" + std::to_string(c.previous) + "&B3=1"));
    }
  };
  for (Client& c : clients) start(c);

  auto busy = [&](const Client& c) {
    return c.reader ? postings_done < kPosters * kPostingsEach || c.walks < kWalksEach : c.sent < kPostingsEach;
  };
  auto answered = [](const Client& c) {
    return c.answer.valid() && c.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  while (std::any_of(clients.begin(), clients.end(), [](const Client& c) { return c.answer.valid(); })) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the requests did not finish in time";
    bool any = false;
    for (Client& c : clients) {
      if (!answered(c)) continue;
      any = true;
      const ChildOutcome outcome = c.answer.get();
      ASSERT_FALSE(outcome.timed_out);
      ASSERT_EQ(outcome.exit_status, 0);
      ASSERT_EQ(ResponseFault(outcome.output), "");
      ASSERT_FALSE(IsErrorPage(outcome.output)) << ErrorMessageOf(outcome.output);
      PageSeen page{ShownIds(outcome.output), HiddenValue(outcome.output, "previous"),
                    HiddenValue(outcome.output, "next")};
      pages.push_back(page);
      if (!c.reader) {
        ++postings_done;
        ++c.sent;
      } else {
        if (c.previous >= 0) ++older_pages;
        // Page on to older messages; from the oldest, start over at the newest.
        c.previous = page.previous;
        if (page.previous < 0) ++c.walks;
      }
      if (busy(c)) start(c);
    }
    if (!any) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }

  // Every posting exactly once, ids rising, each poster's in rising ids.
  const std::vector<std::string> rows = board.Query("SELECT id, kakikomi FROM CHAT ORDER BY id");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kSeeded + kPosters * kPostingsEach));
  std::vector<long long> ids;
  std::map<std::string, long long> id_of;
  for (const std::string& row : rows) {
    const size_t bar = row.find('|');
    ids.push_back(std::stoll(row.substr(0, bar)));
    ASSERT_TRUE(ids.size() == 1 || ids.back() > ids[ids.size() - 2]) << "id twice: " << row;
    if (row[bar + 1] != 'p') continue;  // seeded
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

  auto index_of = [&](long long id) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), id);
    return it != ids.end() && *it == id ? it - ids.begin() : -1L;
  };
  const bool commit_order = GetParam().store->IdsInCommitOrder();
  for (const PageSeen& page : pages) {
    ASSERT_FALSE(page.ids.empty());
    ASSERT_LE(page.ids.size(), 10u);
    for (long long id : page.ids) ASSERT_GE(index_of(id), 0) << "no message " << id;
    if (!commit_order) {
      // A page may lack an id below one it shows, whose posting had not
      // committed when the page was read: its ids fall, and its buttons lie
      // past them.
      for (size_t k = 1; k < page.ids.size(); ++k) ASSERT_LT(page.ids[k], page.ids[k - 1]) << "ids out of order";
      if (page.previous != -1) {
        EXPECT_EQ(page.ids.size(), 10u);
        EXPECT_LT(page.previous, page.ids.back());
      }
      EXPECT_GE(page.next, page.ids.front());
      continue;
    }
    // Every page is a run of the final id order (postings only add at the
    // end), and its buttons carry the ids just past that run.
    const long first = index_of(page.ids.front());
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
  EXPECT_GT(older_pages, 0);
  std::printf("concurrency on %s: %d posters x %d postings = %d stored exactly once; %d pages checked, %d of "
              "them older pages\n",
              ::testing::PrintToString(GetParam()).c_str(), kPosters, kPostingsEach, postings_done,
              static_cast<int>(pages.size()), older_pages);
}

INSTANTIATE_TEST_SUITE_P(Stores, Concurrency, ::testing::ValuesIn(SetupsUnderTest()), SetupParamName);

}  // namespace
}  // namespace chat::testing
