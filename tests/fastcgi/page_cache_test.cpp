// The pages a long-lived process keeps: the version of the store's contents
// that says when they may be served again, and the bounded set of pages.
// The process keeps its connections, as chat.fcgi does.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/page_cache.h"
#include "platform/local_clock.h"
#include "store/connection_keeping.h"
#include "store/message_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

namespace fs = std::filesystem;

// The version of the store at `path` as this process reads it between
// requests.
std::optional<store::ContentVersion> VersionOf(const std::string& path) {
  store::KeepConnectionsOpen();
  store::Connection connection;
  connection.Open(path, u"", u"", store::adConnectUnspecified);
  std::optional<store::ContentVersion> version = connection.ContentsVersion();
  connection.Close();
  return version;
}

// A posting through this process's own kept connection.
void PostHere(const std::string& path) {
  store::Connection connection;
  connection.Open(path, u"", u"", store::adConnectUnspecified);
  store::Recordset records;
  records.Open(u"CHAT", connection, store::adOpenKeyset, store::adLockOptimistic, store::adCmdTable);
  records.AddNew();
  records.SetCollect(u"Name", u"n");
  records.SetCollect(u"address", u"a");
  records.SetCollect(u"kakikomi", u"here");
  records.SetCollect(u"Time", platform::LocalNow());
  records.Update();
  records.Close();
  connection.Close();
}

// Every change to the store, by anyone, gives a version not seen before;
// reading, by this process or another, gives none.
TEST(ContentVersion, ChangesWithEveryCommitAndOnlyThen) {
  BoardInstall board;
  board.Seed(3);
  const std::string path = board.StorePath();
  std::vector<store::ContentVersion> seen;
  const auto expect_new = [&](const char* after) {
    const std::optional<store::ContentVersion> version = VersionOf(path);
    ASSERT_TRUE(version) << after;
    for (const store::ContentVersion& old : seen) EXPECT_FALSE(*version == old) << after;
    seen.push_back(*version);
    // Unchanged while nothing is committed, whatever is read meanwhile.
    board.Get();
    board.Query("SELECT count(*) FROM CHAT");
    EXPECT_TRUE(VersionOf(path) == version) << after;
  };
  expect_new("the first read");
  board.Post(PostingBody("n", "a", "another process"));
  expect_new("a posting by chat.cgi");
  PostHere(path);
  expect_new("a posting by this process");
  board.Query("UPDATE CHAT SET kakikomi = 'edited' WHERE id = 1");
  expect_new("an update by another connection");
  ASSERT_EQ(RunAdmin({"delete", "2"}, {{"CHAT_DATABASE_URL", path}}).exit_status, 0);
  expect_new("chat-admin delete");
  // A copy of the store put in its place holds the same messages: a new
  // version still, since nothing proves the copy the same.
  fs::copy_file(path, path + ".copy");
  fs::rename(path + ".copy", path);
  expect_new("a store put in its place");
}

store::ContentVersion Version(std::int64_t commits) { return {1, commits, 0}; }

TEST(PageCache, ServesOnlyAtItsVersionAndKey) {
  board::PageCache cache(1000, 10);
  const board::PageKey first{u"/chat.cgi", std::nullopt}, other_script{u"/other.cgi", std::nullopt},
      older{u"/chat.cgi", 15.0};
  EXPECT_EQ(cache.Find(first, Version(1)), nullptr);
  cache.Keep(first, Version(1), "first page");
  cache.Keep(older, Version(1), "older page");
  ASSERT_NE(cache.Find(first, Version(1)), nullptr);
  EXPECT_EQ(*cache.Find(first, Version(1)), "first page");
  EXPECT_EQ(*cache.Find(older, Version(1)), "older page");
  EXPECT_EQ(cache.Find(other_script, Version(1)), nullptr);
  EXPECT_EQ(cache.Find(board::PageKey{u"/chat.cgi", 15.5}, Version(1)), nullptr);
  // Another version forgets every page, also when it comes back.
  EXPECT_EQ(cache.Find(older, Version(2)), nullptr);
  EXPECT_EQ(cache.Find(first, Version(1)), nullptr);
  EXPECT_EQ(cache.pages(), 0u);
}

TEST(PageCache, KeepsWithinItsBoundsLeastRecentlyUsedFirstToGo) {
  board::PageCache cache(100, 3);
  const auto key = [](double start) { return board::PageKey{u"/c", start}; };
  cache.Keep(key(1), Version(1), std::string(30, 'a'));
  cache.Keep(key(2), Version(1), std::string(30, 'b'));
  cache.Keep(key(3), Version(1), std::string(30, 'c'));
  ASSERT_NE(cache.Find(key(1), Version(1)), nullptr);  // now the most recent
  cache.Keep(key(4), Version(1), std::string(30, 'd'));  // 3 pages at most: 2 goes
  EXPECT_EQ(cache.Find(key(2), Version(1)), nullptr);
  EXPECT_NE(cache.Find(key(1), Version(1)), nullptr);
  cache.Keep(key(5), Version(1), std::string(60, 'e'));  // 100 bytes at most: 3 and 4 go
  EXPECT_EQ(cache.pages(), 2u);
  EXPECT_EQ(cache.bytes(), 90u);
  EXPECT_EQ(cache.Find(key(3), Version(1)), nullptr);
  EXPECT_EQ(cache.Find(key(4), Version(1)), nullptr);
  cache.Keep(key(6), Version(1), std::string(101, 'f'));  // larger than the bound: not kept
  EXPECT_EQ(cache.Find(key(6), Version(1)), nullptr);
  cache.Keep(key(1), Version(1), "again");  // one page a key
  EXPECT_EQ(*cache.Find(key(1), Version(1)), "again");
  EXPECT_EQ(cache.bytes(), 65u);
}

}  // namespace
}  // namespace chat::testing
