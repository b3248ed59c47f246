// Posting processes killed with SIGKILL at random moments: the store stays
// whole, every posting whose page came back is in it, and no record in it is
// anything but a complete posting that was sent.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "support/board_install.h"
#include "support/page_reading.h"
#include "support/response_shape.h"

namespace chat::testing {
namespace {

constexpr int kPostings = 240;
constexpr int kAtOnce = 4;

// A posting long enough that a kill can land while it is being written.
std::string PostingText(int number) {
  std::string text = "k";
  text += std::to_string(number);
  text += ':';
  for (int i = 0; i < 1500; ++i) text += "途中で止められた書きこみ";
  return text;
}

// Sent as raw code page 932 bytes (no escape: an escaped text this long would
// be refused), whose trail bytes are never "&", "=", "%" or "+".
std::string KillBody(int number) {
  return "name=n" + std::to_string(number) + "&address=k%40example.jp&kakikomi=" + Utf8ToCp932(PostingText(number));
}

// The posting as a server that spools request and response in files hands it
// over, so that a kill never waits on a pipe.
ChildSetup Spooled(const std::string& body) {
  ChildSetup request = CgiPost(body);
  request.input_stream = request.output_stream = Stream::kFile;
  return request;
}

struct InFlight {
  int number = 0;
  std::chrono::steady_clock::duration kill_after{};
  std::unique_ptr<ChildProcess> process;
};

TEST(CrashSafety, PostingsKilledAtRandomMoments) {
  BoardInstall board;
  // Its texts are longer than the rule allows, and its timing runs post the
  // first of them three times before the test proper posts it again.
  board.SetPostingRules({"message-length=off", "duplicate=off"});
  std::vector<std::string> bodies;
  for (int i = 0; i < kPostings; ++i) bodies.push_back(KillBody(i));

  // How long one posting takes here, so that the kills spread over it.
  std::chrono::steady_clock::duration typical{};
  for (int i = 0; i < 3; ++i) {
    typical += board.Start(Spooled(bodies[0]))->Wait().elapsed;
  }
  typical /= 3;
  board.Query("DELETE FROM CHAT");

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(typical).count() * 3 / 2);
  std::set<int> completed, killed;
  std::vector<InFlight> slots(kAtOnce);
  int next = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto start = [&](InFlight& slot) {
    slot.number = next++;
    slot.kill_after = std::chrono::microseconds(moment(random));
    slot.process = board.Start(Spooled(bodies[slot.number]));
  };
  for (InFlight& slot : slots) start(slot);
  while (completed.size() + killed.size() < static_cast<size_t>(kPostings)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "seed " << seed;
    for (InFlight& slot : slots) {
      if (!slot.process) continue;
      if (!slot.process->Finished()) {
        if (slot.process->Elapsed() < slot.kill_after) continue;
        slot.process->Kill();
      }
      const ChildOutcome outcome = slot.process->Wait();
      slot.process.reset();
      if (outcome.signal == SIGKILL) {
        killed.insert(slot.number);
      } else {
        ASSERT_EQ(outcome.exit_status, 0) << "seed " << seed;
        ASSERT_EQ(ResponseFault(outcome.output), "") << "seed " << seed;
        ASSERT_FALSE(IsErrorPage(outcome.output)) << ErrorMessageOf(outcome.output) << " seed " << seed;
        completed.insert(slot.number);
      }
      if (next < kPostings) start(slot);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  EXPECT_EQ(board.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << "seed " << seed;
  // Every stored record is one whole posting that was sent, stored once.
  std::set<int> stored;
  for (const std::string& row : board.Query("SELECT Name, address, kakikomi, length(Time) FROM CHAT")) {
    const int number = std::stoi(row.substr(1));  // "n<number>|..."
    ASSERT_TRUE(number >= 0 && number < kPostings) << row.substr(0, 40);
    const std::string sent = std::string("n").append(std::to_string(number)).append("|k@example.jp|");
    EXPECT_EQ(row, sent + PostingText(number) + "|19") << "seed " << seed;
    EXPECT_TRUE(stored.insert(number).second) << "stored twice: " << number;
  }
  for (int number : completed) EXPECT_TRUE(stored.count(number)) << "page came back but lost: " << number;
  int killed_stored = 0;
  for (int number : killed) killed_stored += static_cast<int>(stored.count(number));
  // The store still takes postings.
  const ChildOutcome after = board.Post(PostingBody("after", "a@example.jp", "after the kills"));
  EXPECT_FALSE(IsErrorPage(after.output));
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT WHERE Name = 'after'"), std::vector<std::string>{"1"});
  // Both outcomes must have happened, or the kills missed the requests.
  EXPECT_GT(killed.size(), 0u);
  EXPECT_GT(completed.size(), 0u);
  std::printf("crash safety: %d postings, %zu killed by SIGKILL mid-request (%d of them had committed), "
              "%zu completed and all present; integrity ok; seed %u, typical posting %lld us\n",
              kPostings, killed.size(), killed_stored, completed.size(), seed,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(typical).count()));
}

}  // namespace
}  // namespace chat::testing
