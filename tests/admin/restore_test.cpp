// chat-admin restore: a backup's messages put back into the live store while
// the board serves, with no id ever given out twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "admin_process.h"
#include "support/sqlite_database.h"

namespace chat::testing {
namespace {

std::string Backup(const BoardInstall& board, const std::string& name) {
  const std::string file = board.directory() + "/" + name;
  const ChildOutcome made = RunAdmin({"backup", "--dir", board.directory(), file});
  EXPECT_EQ(made.exit_status, 0) << made.errors;
  return file;
}

ChildOutcome Restore(const BoardInstall& board, const std::string& file) {
  return RunAdmin({"restore", "--dir", board.directory(), file});
}

// The id the next posting gets.
std::string NextId(const BoardInstall& board) {
  EXPECT_TRUE(PostThroughBoard(board, "n", "a", "after the restore"));
  const std::vector<std::string> id = board.Query("SELECT max(id) FROM CHAT");
  return id.empty() ? "" : id[0];
}

// Either side may hold the higher id counter: the store, whose newest
// messages came after the copy, or the copy, whose newest ones were removed
// before it was made and which is restored into a new store.
TEST(AdminRestore, PutsTheMessagesBackAtTheHigherIdCounter) {
  BoardInstall board;
  for (const char* text : {"one", "二つ目\r\nの行", "<b>three</b>"}) ASSERT_TRUE(PostThroughBoard(board, "名前", "a@x", text));
  const std::vector<std::string> backed_up = RawRows(board);
  const std::string file = Backup(board, "copy.db");
  const std::string file_bytes = ReadFile(file);
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "four"));
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "five"));
  ASSERT_EQ(RunAdmin({"delete", "--dir", board.directory(), "5"}).exit_status, 0);

  const ChildOutcome restored = Restore(board, file);
  ASSERT_EQ(restored.exit_status, 0) << restored.errors;
  EXPECT_EQ(restored.output, "restored 3 messages from " + file + "; new postings get ids above 5\n");
  EXPECT_EQ(RawRows(board), backed_up);
  EXPECT_EQ(board.Query("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
  EXPECT_EQ(NextId(board), "6");
  // The copy is only read: unchanged, and nothing left beside it.
  EXPECT_EQ(ReadFile(file), file_bytes);
  EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(file + "-shm"));

  BoardInstall source;
  for (const char* text : {"a", "b", "c", "d"}) ASSERT_TRUE(PostThroughBoard(source, "n", "a", text));
  ASSERT_EQ(RunAdmin({"delete", "--dir", source.directory(), "4"}).exit_status, 0);
  const std::string removed_newest = Backup(source, "removed-newest.db");
  BoardInstall fresh;
  const ChildOutcome into_fresh = Restore(fresh, removed_newest);
  ASSERT_EQ(into_fresh.exit_status, 0) << into_fresh.errors;
  EXPECT_EQ(into_fresh.output, "restored 3 messages from " + removed_newest + "; new postings get ids above 4\n");
  EXPECT_EQ(NextId(fresh), "5");
}

// Postings go on while the store is restored again and again: each waits for
// a restore's write lock and is stored, and a record of every id the store
// ever handed out (kept by a trigger in the store) never shows one id for
// two messages.
TEST(AdminRestore, WhileVisitorsPostNoIdIsGivenTwice) {
  BoardInstall board;
  board.Query(
      "CREATE TABLE given (id INTEGER, kakikomi TEXT);"
      "CREATE TRIGGER log_given AFTER INSERT ON CHAT BEGIN INSERT INTO given VALUES (new.id, new.kakikomi); END");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostThroughBoard(board, "n", "a", "seed " + std::to_string(i)));
  const std::string file = Backup(board, "copy.db");

  constexpr int kPosters = 2, kPostsEach = 12;
  std::atomic<int> stored{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPostsEach; ++i)
        if (PostThroughBoard(board, "n", "a", "poster " + std::to_string(p) + " " + std::to_string(i))) ++stored;
    });
  for (int r = 0; r < 4; ++r) {
    const ChildOutcome restored = Restore(board, file);
    EXPECT_EQ(restored.exit_status, 0) << restored.errors;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  for (std::thread& t : posters) t.join();
  EXPECT_EQ(stored.load(), kPosters * kPostsEach);

  std::map<std::string, std::string> text_of_id;
  for (const std::string& row : board.Query("SELECT id, kakikomi FROM given")) {
    const std::string id = row.substr(0, row.find('|')), text = row.substr(row.find('|') + 1);
    const auto [earlier, fresh] = text_of_id.emplace(id, text);
    EXPECT_TRUE(fresh || earlier->second == text) << "id " << id << " given to '" << earlier->second << "' and '"
                                                  << text << "'";
  }
  const std::vector<std::string> highest = board.Query("SELECT max(id) FROM given");
  ASSERT_EQ(highest.size(), 1u);
  EXPECT_EQ(std::stoll(NextId(board)), std::stoll(highest[0]) + 1);
}

TEST(AdminRestore, RefusesAndLeavesTheStoreAsItWas) {
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "kept"));
  const std::vector<std::string> before = RawRows(board);
  const std::string dir = board.directory();
  WriteFile(dir + "/text.db", "not a database at all, just some text that is long enough to be read");
  BoardInstall tableless(false);
  SqliteDatabase(tableless.StorePath(), SqliteDatabase::Mode::kCreate).Rows("CREATE TABLE other (x)");
  BoardInstall by_hand(false);
  SqliteDatabase(by_hand.StorePath(), SqliteDatabase::Mode::kCreate)
      .Rows("CREATE TABLE CHAT (id INTEGER PRIMARY KEY, Name TEXT, address TEXT, kakikomi TEXT, Time TEXT)");
  const std::string copy = Backup(board, "copy.db");

  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::string message;
  } cases[] = {
      {{"restore", "--dir", dir, dir + "/missing.db"}, {}, dir + "/missing.db: cannot be read"},
      {{"restore", "--dir", dir, dir + "/text.db"}, {}, "file is not a database"},
      {{"restore", "--dir", dir, tableless.StorePath()}, {}, "no such table: CHAT"},
      {{"restore", "--dir", dir, dir + "/chat.db"}, {}, "is the store itself"},
      {{"restore", "--dir", "/nonexistent-dir", copy}, {}, "store /nonexistent-dir/chat.db: unable to open"},
      {{"restore", "--dir", by_hand.directory(), copy}, {}, "keeps no id counter"},
      {{"restore", copy}, {{"CHAT_DATABASE_URL", "postgresql://chat@127.0.0.1:1/chat"}}, "with pg_restore"},
  };
  for (const auto& c : cases) {
    const ChildOutcome refused = RunAdmin(c.args, c.environment);
    EXPECT_EQ(refused.exit_status, 1) << c.message;
    EXPECT_NE(refused.errors.find(c.message), std::string::npos) << refused.errors;
    EXPECT_EQ(refused.output, "");
  }
  EXPECT_EQ(RawRows(board), before);
  EXPECT_EQ(by_hand.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace chat::testing
