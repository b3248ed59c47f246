// The same requests against SQLite and PostgreSQL give the same bytes.
#include <gtest/gtest.h>

#include <regex>

#include "server_store.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// The same requests against both stores give the same bytes. Postings take
// the clock's time, so every time is set to one value before the pages that
// are compared; the posting responses are compared with their times masked.
TEST(StoresAgree, SameRequestsGiveTheSameBytes) {
  BoardInstall sqlite(SqliteStore());
  BoardInstall postgres(PostgresStore());
  const std::vector<std::string> postings = {
      PostingBody("山田太郎", "taro@example.jp", "こんにちは①\r\n<b>二行目</b>"),
      PostingBody("ｶﾀｶﾅ", "x onmouseover=1", "半角ｶﾞ &amp; 全角", "color=5"),
      PostingBody("n", "a", "t", "color=9"),
      PostingBody("n", "a", "t", "color=11"),
      "name=a&address=b",
  };
  // Past two pages, so that paging has somewhere to go.
  std::vector<std::string> more;
  for (int i = 0; i < 22; ++i) more.push_back(PostingBody("名前" + std::to_string(i), "m@x", "本文 " + std::to_string(i)));
  const std::regex time("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}");
  for (const std::vector<std::string>* list : std::initializer_list<const std::vector<std::string>*>{&postings, &more}) {
    for (const std::string& body : *list) {
      const std::string a = std::regex_replace(sqlite.Post(body).output, time, "TIME");
      const std::string b = std::regex_replace(postgres.Post(body).output, time, "TIME");
      EXPECT_EQ(a, b) << body;
    }
  }
  sqlite.Query("UPDATE CHAT SET Time = '2026-01-02 03:04:05'");
  postgres.Query("UPDATE CHAT SET Time = '2026-01-02 03:04:05'");
  for (const char* query : {"", "B3=1&previous=15", "B3=1&previous=5", "B2=1&next=20", "B2=1&next=25",
                            "B3=1&previous=99", "a=%zz", "B2=1&next=3&B3=1&previous=14"}) {
    const std::string a = sqlite.Get(query).output;
    EXPECT_EQ(a, postgres.Get(query).output) << query;
    EXPECT_NE(a.find(IsErrorPage(a) ? "Error Number" : "2026/01/02 3:04:05"), std::string::npos) << query;
  }
}

}  // namespace
}  // namespace chat::testing
