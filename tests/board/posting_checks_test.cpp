// The posting rules at their edges: each rule on its own, with the others
// off, just inside and just outside what it allows.
#include "board/posting_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "board/link_count.h"
#include "board/posting_refusals.h"
#include "platform/text_folding.h"

namespace chat::board {
namespace {

using store::PostingRules;
using store::RecentPostings;
using store::Rule;

// Every rule off.
PostingRules NoRules() { return PostingRules{}; }

// Each test turns on a single rule this way, so any refusal it sees can only come from that rule
// and not from a default.
PostingRules Only(Rule rule, store::RuleValue value) {
  PostingRules rules = NoRules();
  rules[rule] = value;
  return rules;
}

// The failure number CheckPostingItself raises, or 0 when it passes.
std::int32_t ItselfRefusal(const PostingRules& rules, const PostingRequest& posting) {
  // Only a PostingRefusal is caught. Any other exception escapes and fails the test. 0 stands for
  // passing, so every case expecting a pass compares against 0.
  try {
    CheckPostingItself(rules, posting);
  } catch (const PostingRefusal& refusal) {
    return refusal.Number;
  }
  return 0;
}

// The refusal CheckRecentPostings raises, or nullopt when it passes.
std::optional<PostingRefusal> RecentRefusal(const PostingRules& rules, const RecentPostings& recent, std::int64_t now) {
  // The whole refusal is returned, not just its number, so the interval and cap tests can also
  // check RetryAfterSeconds and Description.
  try {
    CheckRecentPostings(rules, recent, now);
  } catch (const PostingRefusal& refusal) {
    return refusal;
  }
  return std::nullopt;
}

// The remote_addr and host are fixed here. Tests about denied addresses or cross-site origins
// overwrite those fields after the call.
PostingRequest Posting(std::u16string_view name, std::u16string_view address, std::u16string_view message) {
  PostingRequest posting;
  posting.name = name;
  posting.address = address;
  posting.message = message;
  posting.remote_addr = u"198.51.100.20";
  posting.host = u"board.example.jp";
  return posting;
}

// The defaults must accept a second posting from the same address 10 seconds after the last one
// (1000 to 1010). So the default interval, if on, is at most 10 seconds. They must also accept 500
// postings in the board's last minute, and a RecentPostings with nothing kept.
TEST(PostingChecks, TheDefaultsPassAnOrdinaryPosting) {
  const PostingRequest posting = Posting(u"山田太郎", u"taro@example.jp", u"こんにちは。https://example.jp/ を見て下さい");
  EXPECT_EQ(ItselfRefusal(store::DefaultPostingRules(), posting), 0);
  RecentPostings recent;
  recent.address_last_posted = 1000;
  recent.board_last_minute = 500;
  EXPECT_FALSE(RecentRefusal(store::DefaultPostingRules(), recent, 1010));
  EXPECT_FALSE(RecentRefusal(store::DefaultPostingRules(), RecentPostings{}, 1000));
}

// Limits are in UTF-16 units, not characters. thirty_nine_and_pair holds 38 'a' plus one surrogate
// pair: 39 characters, 38 + 2 = 40 units. It passes a limit of 40, and one more 'b' makes 41 units
// and is refused.
TEST(PostingChecks, LengthsCountUtf16UnitsUpToTheLimit) {
  const std::u16string forty(40, u'あ'), forty_one(41, u'あ');
  // A character outside the BMP counts as its two units.
  const std::u16string thirty_nine_and_pair = std::u16string(38, u'a') + u"\U0001F600";
  const struct {
    Rule rule;
    std::u16string name, address, message;
    std::int32_t refusal;
  } cases[] = {
      {Rule::kNameLength, forty, u"a", u"t", 0},
      {Rule::kNameLength, forty_one, u"a", u"t", platform::kRefusedTooLong},
      {Rule::kNameLength, thirty_nine_and_pair, u"a", u"t", 0},
      {Rule::kNameLength, thirty_nine_and_pair + u"b", u"a", u"t", platform::kRefusedTooLong},
      {Rule::kAddressLength, u"n", forty, u"t", 0},
      {Rule::kAddressLength, u"n", forty_one, u"t", platform::kRefusedTooLong},
      {Rule::kMessageLength, u"n", u"a", std::u16string(2000, u'x'), 0},
      {Rule::kMessageLength, u"n", u"a", std::u16string(2001, u'x'), platform::kRefusedTooLong},
  };
  for (const auto& c : cases) {
    // The rule's number and the name's length in units tell the failing case apart. For the
    // address and message cases the name is one unit long.
    SCOPED_TRACE(testing::PrintToString(static_cast<int>(c.rule)) + " " + std::to_string(c.name.size()));
    // Each limit matches its pair of cases, so one case of each pair sits exactly on the limit and
    // the other one unit past it.
    const store::RuleValue limit = c.rule == Rule::kMessageLength ? 2000 : 40;
    EXPECT_EQ(ItselfRefusal(Only(c.rule, limit), Posting(c.name, c.address, c.message)), c.refusal);
    // With every rule off the same posting passes, showing that the refusal came from the one rule
    // under test.
    EXPECT_EQ(ItselfRefusal(NoRules(), Posting(c.name, c.address, c.message)), 0);
  }
}

TEST(PostingChecks, LinksAreCountedInEveryFormAndRefusedAboveTheLimit) {
  const struct {
    std::u16string message;
    int links;
  } cases[] = {
      {u"", 0},
      {u"http://a.example/", 1},
      {u"HTTPS://a.example/ と http://b.example/", 2},
      {u"ttp://a.example/ ttps://b.example/ http://c.example/", 3},
      {u"ｈｔｔｐ：／／ａ．ｅｘａｍｐｌｅ", 1},   // full-width
      {u"www.example.jp と WWW.example.org", 2},
      {u"http://www.example.jp/", 1},          // one link, not two
      {u"草www. ほんとwww.", 0},                // laughter, no host after it
      {u"wwwwww", 0},
      {u"mailto:a@example.jp", 0},
  };
  for (const auto& c : cases) {
    // CountLinks is checked on its own over the folded text. The rule is then checked through
    // CheckPostingItself, so a miscount cannot hide behind a limit.
    EXPECT_EQ(CountLinks(platform::FoldForMatching(c.message)), c.links) << testing::PrintToString(c.message);
    // At limit 1 the two- and three-link cases are refused. At limit 2 only the three-link case
    // is. A count equal to the limit always passes.
    for (const store::RuleValue limit : {1, 2}) {
      EXPECT_EQ(ItselfRefusal(Only(Rule::kLinks, limit), Posting(u"n", u"a", c.message)),
                c.links > limit ? platform::kRefusedTooManyLinks : 0)
          << testing::PrintToString(c.message) << " limit " << limit;
    }
  }
}

// The empty word must not match every posting. Matching folds width and letter case: half-width
// katakana with its sound mark matches カジノ, and full-width or mixed-case viagra matches. Hiragana,
// カシノ without the mark, and a space inside the word do not match. The name and address are
// searched as well as the message.
TEST(PostingChecks, DeniedWordsMatchInEveryFieldWhateverTheWidthOrCase) {
  PostingRules rules = NoRules();
  rules.denied_words = {u"カジノ", u"viagra", u""};  // an empty word denies nothing
  const struct {
    std::u16string name, address, message;
    bool denied;
  } cases[] = {
      {u"n", u"a", u"オンラインカジノ", true},
      {u"n", u"a", u"ｵﾝﾗｲﾝｶｼﾞﾉ", true},
      {u"ｶｼﾞﾉ王", u"a", u"t", true},
      {u"n", u"casino@example.jp", u"t", false},
      {u"n", u"ViAgRa@example.jp", u"t", true},
      {u"n", u"a", u"ＶＩＡＧＲＡ", true},
      {u"n", u"a", u"ｖｉａｇｒａ", true},
      {u"n", u"a", u"かじの", false},
      {u"n", u"a", u"カシノ", false},
      {u"n", u"a", u"via gra", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItselfRefusal(rules, Posting(c.name, c.address, c.message)), c.denied ? platform::kRefusedDeniedWord : 0)
        << testing::PrintToString(c.name + u"|" + c.address + u"|" + c.message);
  }
}

// The list holds a v4 range, a v6 /48, a single address and an entry that is not an address. The
// last must neither fail the check nor deny anyone. A v4-mapped v6 address is matched against the
// v4 range. 2001:db8:bae:: lies outside the /48 of 2001:db8:bad::. An empty or unparsable
// REMOTE_ADDR is never denied.
TEST(PostingChecks, DeniedAddressesAndRangesRefuseTheirVisitorsOnly) {
  PostingRules rules = NoRules();
  rules.denied_addresses = {"192.0.2.0/24", "2001:db8:bad::/48", "203.0.113.9", "not an address"};
  const struct {
    std::u16string remote_addr;
    bool denied;
  } cases[] = {
      {u"192.0.2.1", true},         {u"192.0.2.255", true},       {u"192.0.3.1", false},
      {u"::ffff:192.0.2.8", true},  {u"2001:db8:bad:1::5", true}, {u"2001:db8:bae::5", false},
      {u"203.0.113.9", true},       {u"203.0.113.10", false},     {u"", false},
      {u"unknown", false},
  };
  for (const auto& c : cases) {
    PostingRequest posting = Posting(u"n", u"a", u"t");
    // Only remote_addr changes between cases; the name, address and message stay as Posting built
    // them.
    posting.remote_addr = c.remote_addr;
    EXPECT_EQ(ItselfRefusal(rules, posting), c.denied ? platform::kRefusedDeniedAddress : 0)
        << testing::PrintToString(c.remote_addr);
  }
}

// A Sec-Fetch-Site of cross-site refuses whatever the Origin, in any letter case. Otherwise the
// Origin's host must equal Host, ignoring case. Ports must agree when both are written, but a Host
// without a port accepts any Origin port. Ports 80 and 443 equal no port, and an https Origin
// matches a Host without a port. "null" or an empty Host is refused.
TEST(PostingChecks, PostingsABrowserSentFromAnotherSiteAreRefused) {
  const struct {
    std::u16string sec_fetch_site, origin, host;
    bool refused;
  } cases[] = {
      {u"", u"", u"board.example.jp", false},                       // a script or an old browser
      {u"same-origin", u"http://board.example.jp", u"board.example.jp", false},
      {u"none", u"", u"board.example.jp", false},                    // typed or bookmarked
      {u"cross-site", u"", u"board.example.jp", true},               // an image on another site
      {u"Cross-Site", u"", u"board.example.jp", true},
      {u"cross-site", u"http://board.example.jp", u"board.example.jp", true},
      {u"", u"https://evil.example", u"board.example.jp", true},     // a form, without Sec-Fetch-Site
      {u"same-site", u"http://other.example.jp", u"board.example.jp", true},
      {u"", u"http://BOARD.example.jp", u"board.example.jp", false},
      {u"", u"http://board.example.jp:8080", u"board.example.jp:8080", false},
      {u"", u"http://board.example.jp:8081", u"board.example.jp:8080", true},
      {u"", u"http://board.example.jp:8080", u"board.example.jp", false},  // HTTP_HOST without the port
      {u"", u"http://evil.example:8080", u"board.example.jp", true},
      {u"", u"http://[2001:db8::1]:8080", u"[2001:db8::1]", false},
      {u"", u"http://[2001:db8::2]:8080", u"[2001:db8::1]", true},
      {u"", u"http://board.example.jp", u"board.example.jp:80", false},  // the default port, written or not
      {u"", u"https://board.example.jp", u"board.example.jp:443", false},
      {u"", u"https://board.example.jp", u"board.example.jp", false},    // TLS ended in front of the board
      {u"", u"null", u"board.example.jp", true},                         // a sandboxed page
      {u"", u"http://board.example.jp", u"", true},
  };
  for (const auto& c : cases) {
    PostingRequest posting = Posting(u"n", u"a", u"t");
    posting.sec_fetch_site = c.sec_fetch_site;
    posting.origin = c.origin;
    posting.host = c.host;
    // The trace joins the three header values with "|" so a failing case can be told apart from
    // the others.
    SCOPED_TRACE(testing::PrintToString(c.sec_fetch_site + u"|" + c.origin + u"|" + c.host));
    // The cross-site rule is on with the value 1 here. The next check turns every rule off, and
    // all cases must then pass.
    EXPECT_EQ(ItselfRefusal(Only(Rule::kCrossSite, 1), posting), c.refused ? platform::kRefusedCrossSite : 0);
    EXPECT_EQ(ItselfRefusal(NoRules(), posting), 0);
  }
}

// The wait is last posting + interval - now: 5000 + 10 - 5001 = 9. At 5010 it reaches 0 and the
// posting passes. A clock at 4990, behind the last posting, waits 10, the full interval, not 5010
// - 4990 = 20.
TEST(PostingChecks, TheIntervalHoldsUntilItHasPassed) {
  const PostingRules rules = Only(Rule::kInterval, 10);
  RecentPostings recent;
  recent.address_last_posted = 5000;
  const struct {
    std::int64_t now;
    std::int64_t wait;  // 0: passes
  } cases[] = {{5000, 10}, {5001, 9}, {5009, 1}, {5010, 0}, {5011, 0}, {4990, 10}};
  for (const auto& c : cases) {
    const auto refusal = RecentRefusal(rules, recent, c.now);
    ASSERT_EQ(refusal.has_value(), c.wait > 0) << c.now;
    if (refusal) {
      EXPECT_EQ(refusal->Number, platform::kRefusedInterval);
      EXPECT_EQ(refusal->RetryAfterSeconds, c.wait);
      // The wait's digits are ASCII, so widening each char to a char16_t gives the same digits in
      // the Japanese message.
      const std::string wait = std::to_string(c.wait);
      EXPECT_EQ(refusal->Description, u"続けて投稿することはできません。同じIPアドレスからの投稿は10秒に1回までです。あと" +
                                          std::u16string(wait.begin(), wait.end()) +
                                          u"秒待ってから、もう一度送信して下さい。");
    }
  }
  EXPECT_FALSE(RecentRefusal(rules, RecentPostings{}, 5000));  // no posting from there kept
  EXPECT_FALSE(RecentRefusal(NoRules(), recent, 5000));
}

// A posting marked as a duplicate is refused with RetryAfterSeconds 0. With the duplicate rule
// off, the same posting passes.
TEST(PostingChecks, DuplicatesAndTheBoardWideCapRefuse) {
  RecentPostings duplicate;
  duplicate.duplicate = true;
  EXPECT_EQ(RecentRefusal(Only(Rule::kDuplicate, 10), duplicate, 100)->Number, platform::kRefusedDuplicate);
  EXPECT_EQ(RecentRefusal(Only(Rule::kDuplicate, 10), duplicate, 100)->RetryAfterSeconds, 0);
  EXPECT_FALSE(RecentRefusal(NoRules(), duplicate, 100));

  // With a cap of 30, 29 postings in the minute pass and 30 refuse. The retry is the oldest time +
  // 60 - now: 1000 + 60 - 1040 = 20.
  const PostingRules cap = Only(Rule::kBoardPerMinute, 30);
  RecentPostings busy;
  busy.board_last_minute = 29;
  busy.board_oldest_in_minute = 1000;
  EXPECT_FALSE(RecentRefusal(cap, busy, 1040));
  busy.board_last_minute = 30;
  const auto refusal = RecentRefusal(cap, busy, 1040);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->Number, platform::kRefusedBoardBusy);
  EXPECT_EQ(refusal->RetryAfterSeconds, 20);  // when the oldest leaves the minute
  EXPECT_FALSE(RecentRefusal(NoRules(), busy, 1040));
}

// The kept time is the longest any enabled rule looks back. The defaults give 600. An interval of
// 900 gives 900. A per-minute cap needs 60 whatever its count. With no rules it is 0, and nothing
// needs keeping.
TEST(PostingChecks, RecentPostingsAreKeptAsLongAsTheLongestRuleNeeds) {
  EXPECT_EQ(store::RecentPostingsKeptSeconds(store::DefaultPostingRules()), 600);
  EXPECT_EQ(store::RecentPostingsKeptSeconds(Only(Rule::kInterval, 900)), 900);
  EXPECT_EQ(store::RecentPostingsKeptSeconds(Only(Rule::kBoardPerMinute, 5)), 60);
  EXPECT_EQ(store::RecentPostingsKeptSeconds(NoRules()), 0);
  EXPECT_FALSE(NoRules().NeedsRecentPostings());
}

}  // namespace
}  // namespace chat::board
