// The store chat.fcgi keeps open between requests: a store file replaced,
// removed, made not a database or refused by its permissions between two
// requests gives the page chat.cgi gives in the same place at the same
// moment, and the next request after the fault is mended works. The programs
// run as an unprivileged user, whom permissions stop (root they do not).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/page_reading.h"
#include "fastcgi_board.h"

namespace chat::testing {
namespace {

namespace fs = std::filesystem;

// One way to break the store between two requests. make breaks it in the board's directory and
// mend puts it back so the next request can succeed; Check runs them in that order around its
// requests.
struct Fault {
  std::string name;
  std::function<void(const std::string& directory)> make;
  std::function<void(const std::string& directory)> mend;
  // Whether a posting is tried while the fault stands (it must fail alike).
  bool post_during_fault = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites the existing file, so it stays the same file on disk, unlike the renames
// the other faults use.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class KeptStore : public ::testing::Test {
 protected:
  // When the tests run as root, the board's files go to the unprivileged user. Twelve seeded
  // messages give the pages something to show.
  KeptStore() : board_(true, Options()) { board_.Seed(12); }

  static fastcgi::ResponderOptions Options() {
    fastcgi::ResponderOptions options;
    options.user = UnprivilegedUser();
    return options;
  }

  // chat.fcgi's and then chat.cgi's answer to `request`, in this order, in
  // the board's directory; the bytes must be the same.
  std::string ExpectSameAnswer(const ChildSetup& request) {
    const fastcgi::Response fcgi = board_.Fcgi(request);
    const ChildOutcome cgi = RunCgiAs(board_.directory(), request, UnprivilegedUser());
    EXPECT_TRUE(fcgi.ended);
    // chat.cgi's bytes go first, as the expected side, so the lines FirstDifference labels
    // chat.cgi and chat.fcgi come out the right way round.
    EXPECT_EQ(FirstDifference(cgi.output, fcgi.output), "");
    return fcgi.output;
  }

  // Counts through the install's own query, apart from both programs, so it shows what was really
  // stored.
  std::size_t StoredCount() { return board_.install().Query("SELECT id FROM CHAT").size(); }

  void Check(const Fault& fault) {
    SCOPED_TRACE(fault.name);
    // The kept connection has served a page and a posting.
    ASSERT_FALSE(IsErrorPage(board_.Fcgi(CgiGet()).output));
    ASSERT_FALSE(IsErrorPage(board_.Fcgi(CgiPost("name=n&address=a&kakikomi=before")).output));
    const std::string healthy = ExpectSameAnswer(CgiGet());

    fault.make(board_.directory());
    const std::string during = ExpectSameAnswer(CgiGet());
    ExpectSameAnswer(CgiGet("B3=x&previous=3"));
    // Only the error messages are compared, and chat.fcgi's answer must be an error page rather
    // than the board.
    if (fault.post_during_fault) {
      const fastcgi::Response fcgi = board_.Fcgi(CgiPost("name=n&address=a&kakikomi=during"));
      const ChildOutcome cgi =
          RunCgiAs(board_.directory(), CgiPost("name=n&address=a&kakikomi=during"), UnprivilegedUser());
      EXPECT_TRUE(IsErrorPage(fcgi.output));
      EXPECT_EQ(ErrorMessageOf(fcgi.output), ErrorMessageOf(cgi.output));
    }
    fault.mend(board_.directory());

    // The healthy page must come back unchanged after mending, which also shows that no posting
    // tried during the fault was stored. The posting after mending must add exactly one row.
    const std::size_t before = StoredCount();
    EXPECT_EQ(FirstDifference(healthy, ExpectSameAnswer(CgiGet())), "");
    const fastcgi::Response posted = board_.Fcgi(CgiPost("name=n&address=a&kakikomi=after"));
    EXPECT_FALSE(IsErrorPage(posted.output)) << ErrorMessageOf(posted.output);
    EXPECT_EQ(StoredCount(), before + 1);
  }

  FastCgiBoard board_;
};

// Gives a file the test created to the user the programs run as, so that its permissions alone
// decide. When the tests do not run as root there is no such user and nothing is done.
void Chown(const std::string& path) {
  if (const auto user = UnprivilegedUser()) {
    ASSERT_EQ(::chown(path.c_str(), user->first, user->second), 0);
  }
}

TEST_F(KeptStore, ReplacedByAnotherStore) {
  // Another board's store, with other messages, moved into its place as an
  // operator replaces a file: by rename.
  BoardInstall other;
  other.Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('o', 'o@x', 'other', '2026-01-02 03:04:05')");
  Chown(other.StorePath());
  // The other store holds one message, so after the swap chat.fcgi must show only id 1 and its
  // text. Mending renames the kept store back over it.
  Check({"replaced",
         [&](const std::string& directory) {
           fs::rename(directory + "/chat.db", directory + "/chat.db.kept");
           fs::rename(other.StorePath(), directory + "/chat.db");
           const std::string page = board_.Fcgi(CgiGet()).output;
           EXPECT_EQ(ShownIds(page), std::vector<long long>{1});
           EXPECT_NE(Cp932ToUtf8(page).find("other"), std::string::npos);
         },
         [](const std::string& directory) { fs::rename(directory + "/chat.db.kept", directory + "/chat.db"); }});
}

TEST_F(KeptStore, Removed) {
  Check({"removed",
         [&](const std::string& directory) {
           // With chat.db renamed away, chat.fcgi must answer with the open error, as chat.cgi
           // does, rather than go on reading through the file it opened before.
           fs::rename(directory + "/chat.db", directory + "/chat.db.kept");
           const std::string page = board_.Fcgi(CgiGet()).output;
           EXPECT_EQ(ErrorMessageOf(page), "unable to open database file Error Number =  14");
         },
         [](const std::string& directory) { fs::rename(directory + "/chat.db.kept", directory + "/chat.db"); },
         true});
}

TEST_F(KeptStore, ReplacedByAFileThatIsNotADatabase) {
  Check({"not a database, new file",
         [&](const std::string& directory) {
           fs::rename(directory + "/chat.db", directory + "/chat.db.kept");
           // 8192 bytes of x are written and given to the programs' user, so that only the
           // contents, not the permissions, make the file fail.
           WriteInPlace(directory + "/chat.db", std::string(8192, 'x'));
           Chown(directory + "/chat.db");
           EXPECT_EQ(ErrorMessageOf(board_.Fcgi(CgiGet()).output),
                     "file is not a database Error Number =  26");
         },
         [](const std::string& directory) { fs::rename(directory + "/chat.db.kept", directory + "/chat.db"); },
         true});
}

TEST_F(KeptStore, OverwrittenInPlaceWithSomethingElse) {
  std::string original;
  Check({"not a database, same file",
         [&](const std::string& directory) {
           // The store's bytes are saved in the test's own variable so that mend can write them
           // back into the same file.
           original = ReadFile(directory + "/chat.db");
           WriteInPlace(directory + "/chat.db", std::string(original.size(), 'x'));
           EXPECT_EQ(ErrorMessageOf(board_.Fcgi(CgiGet()).output),
                     "file is not a database Error Number =  26");
         },
         [&](const std::string& directory) { WriteInPlace(directory + "/chat.db", original); },
         true});
}

TEST_F(KeptStore, Permissions) {
  // Four faults run in turn on one board. Each mend restores owner read and write (owner_all for
  // the directory) so the next Check starts from a healthy store.
  const auto mode = [](const std::string& path, fs::perms perms) { fs::permissions(path, perms); };
  Check({"store file unreadable",
         [&](const std::string& directory) { mode(directory + "/chat.db", fs::perms::none); },
         [&](const std::string& directory) {
           mode(directory + "/chat.db", fs::perms::owner_read | fs::perms::owner_write);
         },
         true});
  Check({"store file read-only",
         [&](const std::string& directory) { mode(directory + "/chat.db", fs::perms::owner_read); },
         [&](const std::string& directory) {
           mode(directory + "/chat.db", fs::perms::owner_read | fs::perms::owner_write);
         },
         true});
  Check({"store owned by another user",
         [&](const std::string& directory) {
           // Root can give the file to root and keep only owner read and write, which leaves
           // nobody without access. Without root the file cannot change hands, so removing every
           // permission stands in.
           if (::geteuid() == 0) {
             ASSERT_EQ(::chown((directory + "/chat.db").c_str(), 0, 0), 0);
             mode(directory + "/chat.db", fs::perms::owner_read | fs::perms::owner_write);
           } else {
             mode(directory + "/chat.db", fs::perms::none);
           }
         },
         [&](const std::string& directory) {
           Chown(directory + "/chat.db");
           mode(directory + "/chat.db", fs::perms::owner_read | fs::perms::owner_write);
         },
         true});
  // The directory stays readable and searchable but not writable; no posting is tried during this
  // fault.
  Check({"directory read-only",
         [&](const std::string& directory) { mode(directory, fs::perms::owner_read | fs::perms::owner_exec); },
         [&](const std::string& directory) { mode(directory, fs::perms::owner_all); },
         false});
}

}  // namespace
}  // namespace chat::testing
