// The pages a long-lived process keeps: the version of the store's contents
// that says when they may be served again, the bounded set of pages, and
// every kept page served against the page made afresh while other processes
// change the store. The process keeps its connections, as chat.fcgi does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "board/cached_board.h"
#include "board/page_cache.h"
#include "fastcgi_board.h"
#include "gateway/request_lifecycle.h"
#include "platform/local_clock.h"
#include "platform/request_variables.h"
#include "platform/standard_handles.h"
#include "store/connection_keeping.h"
#include "store/message_store.h"
#include "support/board_install.h"
#include "support/page_reading.h"
#include "support/sqlite_database.h"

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

// A request's input, or its output, in memory.
class MemoryStream final : public platform::HandleStream {
 public:
  explicit MemoryStream(std::string bytes = {}) : bytes_(std::move(bytes)) {}
  long Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, bytes_.size() - read_);
    std::memcpy(buffer, bytes_.data() + read_, n);
    read_ += n;
    return static_cast<long>(n);
  }
  bool Write(std::string_view bytes) override {
    bytes_ += bytes;
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t read_ = 0;
};

// The answer of HandleBoardRequestFromCache in this process, the request's
// variables and streams installed as chat.fcgi installs a FastCGI
// request's, so that the kept pages can be counted (board::KeptPages).
std::string ServeHere(const ChildSetup& request) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : request.environment) entries.push_back(name + "=" + value);
  std::vector<const char*> block;
  for (const std::string& entry : entries) block.push_back(entry.c_str());
  block.push_back(nullptr);
  MemoryStream input(request.input), output, errors;
  platform::SetStdHandle(platform::kStdInputHandle, platform::SystemHandle(input));
  platform::SetStdHandle(platform::kStdOutputHandle, platform::SystemHandle(output));
  platform::SetStdHandle(platform::kStdErrorHandle, platform::SystemHandle(errors));
  platform::SetRequestVariables(block.data());
  gateway::ServeRequest(board::HandleBoardRequestFromCache);
  platform::SetRequestVariables(nullptr);
  platform::SetStdHandle(platform::kStdInputHandle, platform::SystemHandle(0));
  platform::SetStdHandle(platform::kStdOutputHandle, platform::SystemHandle(1));
  platform::SetStdHandle(platform::kStdErrorHandle, platform::SystemHandle(2));
  return output.bytes();
}

// Pages read at random from processes that keep pages (chat.fcgi, and this
// process), each compared byte for byte with the answer of a chat.fcgi that
// keeps none, while the store is changed between them in every way it can
// be: postings through another chat.fcgi, chat.cgi and the keeping
// processes themselves, chat-admin delete and import, an edit by another
// connection, and stores put in its place on disk.
TEST(PageCache, EveryKeptAnswerIsTheAnswerOfTheStoreNow) {
  FastCgiBoard board;  // chat.fcgi keeping pages, and chat.cgi
  board.Seed(35);
  const std::string dir = board.directory();
  const std::string store_path = board.install().StorePath();
  const auto responder = [&](const char* name, bool keeping) {
    fastcgi::ResponderOptions options;
    if (!keeping) options.environment["CHAT_PAGE_CACHE"] = "off";
    AddSanitizerOptions(options.environment);
    return std::make_unique<fastcgi::Responder>(dir + "/chat.fcgi", dir + "/" + name + ".sock", options);
  };
  const auto reference = responder("reference", false);
  const auto other = responder("other", true);
  ASSERT_EQ(setenv("CHAT_DATABASE_URL", store_path.c_str(), 1), 0);
  store::KeepConnectionsOpen();
  const std::map<std::string, std::string> admin{{"CHAT_DATABASE_URL", store_path}};

  std::mt19937 random(20261213);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto ids = [&] { return board.install().Query("SELECT id FROM CHAT ORDER BY id"); };
  int postings = 0;
  const auto posting = [&](const char* by) {
    ++postings;
    return CgiPost(PostingBody("n" + std::to_string(postings), "a@x", std::string(by) + " " + std::to_string(postings)));
  };
  const std::string older_button = "B3=" + FormEscape(Utf8ToCp932("次の発言を読む"));
  const std::string newer_button = "B2=" + FormEscape(Utf8ToCp932("前の発言を読む"));
  // The pages asked for: the first, and older and newer pages from ids
  // picked now and then (some of which a later change removes), under two
  // SCRIPT_NAMEs.
  std::vector<std::string> queries{"", "", older_button + "&previous=30", newer_button + "&next=12"};
  const auto page_request = [&](const std::string& query) {
    ChildSetup request = pick(2) == 0 ? CgiGet(query) : CgiPost(query);
    if (pick(3) == 0) request.environment["SCRIPT_NAME"] = "/board/chat.fcgi";
    return request;
  };
  std::string backup;  // an earlier copy of the store, put back later

  std::map<std::string, std::string> last_answer;  // by request, as read last
  int changed_answers = 0, reads = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A change, or none...
    const std::size_t what = pick(11);
    if (what == 0) {
      ASSERT_FALSE(IsErrorPage(other->Send(ToFastCgi(posting("other chat.fcgi"))).output));
    } else if (what == 1) {
      ASSERT_FALSE(IsErrorPage(board.Cgi(posting("chat.cgi")).output));
    } else if (what == 2) {
      ASSERT_FALSE(IsErrorPage(board.Fcgi(posting("the keeping chat.fcgi")).output));
    } else if (what == 3) {
      ASSERT_FALSE(IsErrorPage(ServeHere(posting("this process"))));
    } else if (what == 4) {
      const std::vector<std::string> now = ids();
      if (!now.empty()) {
        ASSERT_EQ(RunAdmin({"delete", now[pick(now.size())]}, admin).exit_status, 0);
      }
    } else if (what == 5) {
      // The same ids back, each text longer by a letter: an import into
      // the emptied store.
      const ChildOutcome exported = RunAdmin({"export"}, admin);
      ASSERT_EQ(exported.exit_status, 0);
      std::string lines = exported.output;
      const std::string text_field = "\"kakikomi\":\"";
      for (std::size_t at = 0; (at = lines.find(text_field, at)) != std::string::npos; at += text_field.size() + 1)
        lines.insert(at + text_field.size(), "i");
      std::ofstream(dir + "/export.jsonl") << lines;
      board.install().Query("DELETE FROM CHAT");
      ASSERT_EQ(RunAdmin({"import", dir + "/export.jsonl"}, admin).exit_status, 0);
    } else if (what == 6) {
      board.install().Query("UPDATE CHAT SET kakikomi = 'edited " + std::to_string(round) +
                            "' WHERE id = (SELECT max(id) FROM CHAT)");
    } else if (what == 7) {
      // A copy of the store, edited, put in its place.
      const std::string copy = dir + "/copy.db";
      ASSERT_EQ(RunAdmin({"backup", "--force", copy}, admin).exit_status, 0);
      SqliteRows(copy, "UPDATE CHAT SET Name = 'copied " + std::to_string(round) +
                           "' WHERE id = (SELECT min(id) FROM CHAT)");
      if (backup.empty()) {
        backup = dir + "/earlier.db";
        fs::copy_file(copy, backup);
      }
      fs::rename(copy, store_path);
    } else if (what == 8 && !backup.empty()) {
      // An earlier store put back: the ids it holds may show other texts.
      fs::copy_file(backup, dir + "/back.db", fs::copy_options::overwrite_existing);
      fs::rename(dir + "/back.db", store_path);
    }
    if (pick(3) == 0) {
      // Now and then a page from an id of the store as it is now, in place
      // of one of the pages asked for before.
      const std::vector<std::string> now = ids();
      const std::string query =
          (pick(2) == 0 ? older_button + "&previous=" : newer_button + "&next=") + now[pick(now.size())];
      if (queries.size() < 8)
        queries.push_back(query);
      else
        queries[2 + pick(queries.size() - 2)] = query;
    }
    // ...then a few pages.
    for (std::size_t n = 1 + pick(6); n > 0; --n) {
      const std::string query = queries[pick(queries.size())];
      const ChildSetup request = page_request(query);
      const std::string expected = reference->Send(ToFastCgi(request)).output;
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(FirstDifference(expected, board.Fcgi(request).output), "") << query;
      ASSERT_EQ(FirstDifference(expected, ServeHere(request)), "") << query;
      const std::string key = request.environment.at("SCRIPT_NAME") + "?" + query;
      const auto last = last_answer.find(key);
      if (last != last_answer.end() && last->second != expected) ++changed_answers;
      last_answer[key] = expected;
      ++reads;
    }
  }
  unsetenv("CHAT_DATABASE_URL");
  const board::PageCache& kept = board::KeptPages();
  std::printf("%d pages read, %d of them changed since the same request before; this process served %llu from "
              "memory, keeps %zu pages (%zu bytes)\n",
              reads, changed_answers, static_cast<unsigned long long>(kept.served()), kept.pages(), kept.bytes());
  // The run proves something only when kept pages were served and changes
  // came between them.
  EXPECT_GT(kept.served(), 40u);
  EXPECT_GT(changed_answers, 20);
  EXPECT_LE(kept.bytes(), board::kCachedPageBytes);
  EXPECT_LE(kept.pages(), board::kCachedPages);
}

}  // namespace
}  // namespace chat::testing
