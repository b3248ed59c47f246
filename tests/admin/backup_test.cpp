// chat-admin backup: a checked copy of the SQLite store, taken while the
// board keeps serving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "admin_process.h"
#include "support/page_reading.h"
#include "support/sqlite_database.h"

namespace chat::testing {
namespace {

// The copy's integrity_check result and its ids, read with the library.
struct CopyState {
  std::string integrity;
  std::vector<long long> ids;
};

CopyState ReadCopy(const std::string& path) {
  CopyState state;
  SqliteDatabase copy(path, SqliteDatabase::Mode::kReadOnly);
  for (const std::string& row : copy.Rows("PRAGMA integrity_check")) state.integrity += row;
  for (const std::string& id : copy.Rows("SELECT id FROM CHAT ORDER BY id")) state.ids.push_back(std::stoll(id));
  return state;
}

TEST(AdminBackup, WritesACheckedCopyThatTheBoardCanServe) {
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "太郎", "t@x", "こんにちは\r\n二行目"));
  ASSERT_TRUE(PostThroughBoard(board, "花子", "h@x", "<b>&#12316;</b>"));
  const std::string file = board.directory() + "/backup.db";
  const ChildOutcome result = RunAdmin({"backup", "--dir", board.directory(), file});
  ASSERT_EQ(result.exit_status, 0) << result.errors;
  EXPECT_EQ(result.output, "backed up 2 messages to " + file + " (integrity_check: ok)\n");
  EXPECT_EQ(ReadCopy(file).integrity, "ok");
  // No leftovers of the unfinished copy.
  for (const auto& entry : std::filesystem::directory_iterator(board.directory()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();

  // Restored as a board's chat.db, the copy serves the same page.
  BoardInstall restored(false);
  std::filesystem::copy_file(file, restored.StorePath());
  EXPECT_EQ(RawRows(restored), RawRows(board));
  EXPECT_EQ(restored.Get().output, board.Get().output);
}

TEST(AdminBackup, NeverOverwritesUnlessForced) {
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "one"));
  const std::string file = board.directory() + "/existing.db";
  WriteFile(file, "precious");
  const ChildOutcome refused = RunAdmin({"backup", "--dir", board.directory(), file});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.errors.find("exists (use --force to replace it)"), std::string::npos);
  EXPECT_EQ(ReadFile(file), "precious");
  const ChildOutcome forced = RunAdmin({"backup", "--force", "--dir", board.directory(), file});
  EXPECT_EQ(forced.exit_status, 0) << forced.errors;
  EXPECT_EQ(ReadCopy(file).ids, (std::vector<long long>{1}));
}

TEST(AdminBackup, RefusesWhatItCannotCopy) {
  const std::string file = "/tmp/chat-admin-backup-never-written.db";
  std::filesystem::remove(file);
  // PostgreSQL: pg_dump's task.
  const ChildOutcome postgres =
      RunAdmin({"backup", file}, {{"CHAT_DATABASE_URL", "postgres://chat:pw9@localhost/chat"}});
  EXPECT_EQ(postgres.exit_status, 1);
  EXPECT_NE(postgres.errors.find("back up a PostgreSQL store with pg_dump"), std::string::npos) << postgres.errors;
  EXPECT_EQ(postgres.errors.find("pw9"), std::string::npos);
  // No store, or a file that is no message store.
  EXPECT_EQ(RunAdmin({"backup", "--dir", "/nonexistent-dir", file}).exit_status, 1);
  BoardInstall other(false);
  WriteFile(other.StorePath(), "");
  const ChildOutcome empty = RunAdmin({"backup", "--dir", other.directory(), file});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_NE(empty.errors.find("no such table: CHAT"), std::string::npos) << empty.errors;
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The store holds every poster's mail address: a copy is no more readable
// than the store, whatever the umask, and run as root it keeps the store's
// owner, so that the web server's user can read its own backups. A new store
// is never readable by others: 0640 at most, narrowed by the umask.
TEST(AdminBackup, FilesAreNoMoreReadableThanTheStore) {
  const mode_t saved_umask = umask(0);
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "private"));
  for (const mode_t mode : {0600, 0640, 0660}) {
    ASSERT_EQ(chmod(board.StorePath().c_str(), mode), 0);
    const std::string file = board.directory() + "/copy" + std::to_string(mode) + ".db";
    ASSERT_EQ(RunAdmin({"backup", "--dir", board.directory(), file}).exit_status, 0);
    struct stat copy {};
    ASSERT_EQ(stat(file.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, mode) << file;
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chown(board.StorePath().c_str(), 33, 33), 0);
    const std::string file = board.directory() + "/owned.db";
    ASSERT_EQ(RunAdmin({"backup", "--dir", board.directory(), file}).exit_status, 0);
    struct stat copy {};
    ASSERT_EQ(stat(file.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, 33u);
    EXPECT_EQ(copy.st_gid, 33u);
  }

  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{0, 0640}, {027, 0640}, {077, 0600}}) {
    umask(mask);
    BoardInstall fresh(false);
    ASSERT_EQ(RunAdmin({"init", fresh.directory()}).exit_status, 0);
    struct stat store {};
    ASSERT_EQ(stat(fresh.StorePath().c_str(), &store), 0);
    EXPECT_EQ(store.st_mode & 07777, mode) << "umask " << mask;
  }
  umask(saved_umask);
}

TEST(AdminBackup, WhileVisitorsPost) {
  BoardInstall board;
  // Each poster posts the same message again and again.
  board.SetPostingRules({"duplicate=off"});
  constexpr int kPosters = 2, kPostsEach = 15;
  std::atomic<int> stored{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPostsEach; ++i)
        if (PostThroughBoard(board, "poster" + std::to_string(p), "p@x", std::string(2000, 'x'))) ++stored;
    });
  std::vector<CopyState> copies;
  for (int b = 0; b < 4; ++b) {
    const std::string file = board.directory() + "/backup" + std::to_string(b) + ".db";
    const ChildOutcome result = RunAdmin({"backup", "--dir", board.directory(), file});
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    copies.push_back(ReadCopy(file));
  }
  for (std::thread& t : posters) t.join();
  EXPECT_EQ(stored.load(), kPosters * kPostsEach);

  // Each copy is one consistent state: the first k postings, k never
  // shrinking from one copy to the next.
  size_t previous = 0;
  for (const CopyState& copy : copies) {
    EXPECT_EQ(copy.integrity, "ok");
    for (size_t i = 0; i < copy.ids.size(); ++i) EXPECT_EQ(copy.ids[i], static_cast<long long>(i + 1));
    EXPECT_GE(copy.ids.size(), previous);
    previous = copy.ids.size();
  }
  // And a copy taken now holds every posting.
  const std::string last = board.directory() + "/last.db";
  ASSERT_EQ(RunAdmin({"backup", "--dir", board.directory(), last}).exit_status, 0);
  EXPECT_EQ(ReadCopy(last).ids.size(), static_cast<size_t>(kPosters * kPostsEach));
}

}  // namespace
}  // namespace chat::testing
