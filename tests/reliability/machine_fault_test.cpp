// Faults of the machine under the store: a store file that is not a
// database, a read-only store directory, a full disk and a file-size limit.
// Each request is answered with the error page and a description that names
// the fault, and the store file comes through intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "settings/deployment_settings.h"
#include "support/board_install.h"
#include "support/page_reading.h"
#include "support/sqlite_database.h"

namespace chat::testing {
namespace {
namespace fs = std::filesystem;

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A tmpfs of `size` of its own, for a store that can be filled or made
// read-only without touching the machine's disks. Needs the right to mount
// (root); mounted() tells whether it worked.
class ScratchFileSystem {
 public:
  explicit ScratchFileSystem(const std::string& size) {
    char pattern[] = "/tmp/chat-fs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    mounted_ = mount("tmpfs", directory_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~ScratchFileSystem() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    if (!directory_.empty()) rmdir(directory_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& directory() const { return directory_; }
  std::string StorePath() const { return directory_ + "/chat.db"; }
  bool SetReadOnly(bool read_only) {
    return mount(nullptr, directory_.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
  }
  // Writes a filler file until the file system has no space left.
  void Fill() {
    const int fd = open((directory_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1 << 20 && write(fd, block.data(), block.size()) > 0; ++i) {
    }
    ASSERT_EQ(errno, ENOSPC);
    for (int i = 0; i < 4096 && write(fd, block.data(), 1) > 0; ++i) {
    }
    close(fd);
  }
  void Free() { fs::remove(directory_ + "/filler"); }

 private:
  std::string directory_;
  bool mounted_ = false;
};

// The board program, with its store wherever the test puts it.
// Run checks that every request ends by itself with status 0 and one whole
// response; the request and the response go through files, as a server that
// spools them hands them over.
class FaultTest : public ::testing::Test {
 protected:
  ChildOutcome Request(const std::string& store, const std::string& body, ChildSetup request = {}) {
    const ChildSetup post = CgiPost(body);
    request.environment = post.environment;
    request.environment["CHAT_DATABASE_URL"] = store;
    request.input = body;
    request.input_stream = request.output_stream = Stream::kFile;
    return program_.Run(request);
  }
  // The request is answered with the error page showing `message`.
  void ExpectErrorPage(const ChildOutcome& outcome, const std::string& message) {
    EXPECT_EQ(ErrorMessageOf(outcome.output), message);
  }
  void ExpectBoardPage(const ChildOutcome& outcome) {
    EXPECT_FALSE(IsErrorPage(outcome.output)) << ErrorMessageOf(outcome.output);
  }
  bool InitStore(const std::string& directory) { return RunAdmin({"init", directory}).exit_status == 0; }

  BoardInstall program_{/*with_store=*/false};
};

const std::string kVisit = "";
std::string Posting(const std::string& text) { return "name=n&address=a&kakikomi=" + text; }
// A posting whose body is exactly as long as the board reads.
std::string LargestPosting() { return Posting(std::string(settings::kMaxRequestBytes - Posting("").size(), 'x')); }

TEST_F(FaultTest, StoreFileThatIsNotADatabase) {
  BoardInstall board;
  board.SetPostingRules({"message-length=off"});  // its texts are longer than the rule allows
  std::string garbage(8192, '\0');
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  {
    std::ofstream(board.StorePath(), std::ios::binary | std::ios::trunc) << garbage;
  }
  for (const std::string& body : {kVisit, Posting("t")})
    ExpectErrorPage(Request(board.StorePath(), body), FailureMessage("file is not a database", SQLITE_NOTADB));
  EXPECT_EQ(FileBytes(board.StorePath()), garbage);
}

TEST_F(FaultTest, ReadOnlyStoreDirectory) {
  ScratchFileSystem disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ASSERT_TRUE(InitStore(disk.directory()));
  ExpectBoardPage(Request(disk.StorePath(), Posting("before")));
  const std::string before = FileBytes(disk.StorePath());
  ASSERT_TRUE(disk.SetReadOnly(true));
  for (const std::string& body : {kVisit, Posting("refused")})
    ExpectErrorPage(Request(disk.StorePath(), body),
                    FailureMessage("unable to open database file (the store's file system is read-only)",
                                   SQLITE_CANTOPEN));
  ASSERT_TRUE(disk.SetReadOnly(false));
  EXPECT_EQ(FileBytes(disk.StorePath()), before);
  EXPECT_EQ(SqliteRows(disk.StorePath(), "SELECT kakikomi FROM CHAT"), std::vector<std::string>{"before"});
  EXPECT_EQ(SqliteRows(disk.StorePath(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(FaultTest, FullDiskWithTheStoreClosed) {
  ScratchFileSystem disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ASSERT_TRUE(InitStore(disk.directory()));
  ExpectBoardPage(Request(disk.StorePath(), Posting("before")));
  const std::string before = FileBytes(disk.StorePath());
  disk.Fill();
  // Even a visit needs room for the shared-memory index of the journal.
  for (const std::string& body : {kVisit, Posting("refused")})
    ExpectErrorPage(Request(disk.StorePath(), body),
                    FailureMessage("disk I/O error (the store's disk is full)", SQLITE_IOERR_SHMSIZE));
  EXPECT_EQ(FileBytes(disk.StorePath()), before);
  disk.Free();
  ExpectBoardPage(Request(disk.StorePath(), Posting("after")));
  EXPECT_EQ(SqliteRows(disk.StorePath(), "SELECT kakikomi FROM CHAT ORDER BY id"),
            (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(SqliteRows(disk.StorePath(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(FaultTest, FullDiskWhileTheStoreIsOpen) {
  ScratchFileSystem disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ASSERT_TRUE(InitStore(disk.directory()));
  // Its largest posting is longer than the message-length rule allows.
  ASSERT_EQ(RunAdmin({"rules", "message-length=off", "--dir", disk.directory()}).exit_status, 0);
  ExpectBoardPage(Request(disk.StorePath(), Posting("before")));
  // Another process's connection keeps the journal files in place.
  auto keeper = std::make_unique<SqliteDatabase>(disk.StorePath());
  ASSERT_EQ(keeper->Rows("SELECT count(*) FROM CHAT"), std::vector<std::string>{"1"});
  disk.Fill();
  // A posting as large as the board takes, more than the space the journal
  // already holds.
  ExpectErrorPage(Request(disk.StorePath(), LargestPosting()), FailureMessage("database or disk is full", SQLITE_FULL));
  ExpectBoardPage(Request(disk.StorePath(), kVisit));
  disk.Free();
  ExpectBoardPage(Request(disk.StorePath(), Posting("after")));
  keeper.reset();
  EXPECT_EQ(SqliteRows(disk.StorePath(), "SELECT kakikomi FROM CHAT ORDER BY id"),
            (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(SqliteRows(disk.StorePath(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(FaultTest, FileSizeLimit) {
  BoardInstall board;
  board.SetPostingRules({"message-length=off"});  // its texts are longer than the rule allows
  ExpectBoardPage(Request(board.StorePath(), Posting("before")));
  ChildSetup limited;
  limited.file_size_limit = 32 * 1024;
  ExpectErrorPage(Request(board.StorePath(), LargestPosting(), limited),
                  FailureMessage("disk I/O error (files may grow to at most 32768 bytes)", SQLITE_IOERR_WRITE));
  ExpectBoardPage(Request(board.StorePath(), Posting("after")));
  EXPECT_EQ(board.Query("SELECT kakikomi FROM CHAT ORDER BY id"), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(board.Query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace chat::testing
