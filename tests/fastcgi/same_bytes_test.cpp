// chat.fcgi answers every request with exactly the bytes chat.cgi writes for
// it on a pipe: pages, paging, postings, colours and every failure, also
// after the page began. Two boards with the same store take the same
// requests in the same order, one through each program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "support/page_reading.h"
#include "fastcgi_board.h"

namespace chat::testing {
namespace {

// Builds a request from exactly the given variables and body, with nothing added here, so a step
// can send an odd method, an odd SCRIPT_NAME or no variables at all.
ChildSetup Variables(std::map<std::string, std::string> environment, std::string body = "") {
  ChildSetup request;
  request.environment = std::move(environment);
  request.input = std::move(body);
  return request;
}

// Starts from CgiPost's request and then overwrites CONTENT_LENGTH, so the declared length can
// disagree with the body: "-3", a value past 32 bits, or half the body in the random test.
ChildSetup PostWithLength(const std::string& body, const std::string& length) {
  ChildSetup request = CgiPost(body);
  request.environment["CONTENT_LENGTH"] = length;
  return request;
}

// One row of a comparison: `name` labels the trace, `request` goes unchanged to both programs, and
// the two hooks are optional, since an empty function is skipped.
struct Step {
  std::string name;
  ChildSetup request;
  // Done to both stores before the request, and undone after it.
  std::function<void(const std::string& directory)> before;
  // Runs only after both programs have answered, so a store moved away by `before` is back before
  // the next step; the table's last step depends on this.
  std::function<void(const std::string& directory)> after;
};

// Two boards, one for each program, seeded alike.
class TwinBoards {
 public:
  // Both boards get the same number of seeded messages, so their ids and pages match before the
  // first step.
  explicit TwinBoards(int seeded) {
    cgi_.Seed(seeded);
    fcgi_.Seed(seeded);
  }

  // Runs `step` on both; the responses, with the times of postings made here
  // masked, and whether chat.fcgi ended the request.
  void ExpectSameBytes(const Step& step) {
    SCOPED_TRACE(step.name);
    // The hook runs on both stores before either program is called, so both see the same state.
    if (step.before) {
      step.before(cgi_.directory());
      step.before(fcgi_.directory());
    }
    // One visitor for both programs: the log line names its address.
    ChildSetup request = step.request;
    // try_emplace leaves a REMOTE_ADDR the step set itself and only fills one in when it is
    // absent.
    request.environment.try_emplace("REMOTE_ADDR", "192.0.2.1");
    // The same copy goes to both programs. Each board has its own store, so a posting adds one
    // record to each and the two stay alike for later steps.
    const ChildOutcome cgi = cgi_.Cgi(request);
    const fastcgi::Response fcgi = fcgi_.Fcgi(request);
    if (step.after) {
      step.after(cgi_.directory());
      step.after(fcgi_.directory());
    }
    // Even a failing request must be ended by chat.fcgi with application status 0; failures show
    // only in the page bytes and the log line.
    EXPECT_TRUE(fcgi.ended);
    EXPECT_EQ(fcgi.app_status, 0u);
    // The same log line, but for the program's name.
    const auto after_name = [](const std::string& line) { return line.substr(std::min(line.find(':'), line.size())); };
    EXPECT_EQ(after_name(cgi.errors), after_name(fcgi.errors));
    // A non-empty log from chat.fcgi must start with its name, and an empty one passes because
    // starts_with is false on both sides.
    EXPECT_EQ(fcgi.errors.starts_with("chat.fcgi: "), !fcgi.errors.empty());
    // Stops this step if chat.cgi wrote nothing, since two empty outputs would otherwise compare
    // equal.
    ASSERT_FALSE(cgi.output.empty());
    // Times of postings made during the step differ between the runs, so both outputs are masked
    // first. FirstDifference gives "" when the bytes match.
    EXPECT_EQ(FirstDifference(MaskPostingTimes(cgi.output), MaskPostingTimes(fcgi.output)), "");
  }

  FastCgiBoard& cgi_board() { return cgi_; }
  FastCgiBoard& fcgi_board() { return fcgi_; }

 private:
  FastCgiBoard cgi_;
  FastCgiBoard fcgi_;
};

// std::filesystem::rename throws if the file is not there, so a step whose store is missing fails
// loudly instead of comparing two odd states.
void MoveStoreAway(const std::string& directory) {
  std::filesystem::rename(directory + "/chat.db", directory + "/chat.db.away");
}
void MoveStoreBack(const std::string& directory) {
  std::filesystem::rename(directory + "/chat.db.away", directory + "/chat.db");
}

TEST(SameBytes, TableOfRequests) {
  // 25 messages make the paging values in the table (15, 5, 20) name real records.
  TwinBoards boards(25);
  const std::string japanese = PostingBody("名前", "a@x", "本文　ｶﾞ<b>\r\n二行目");
  // Order matters: the postings add records to both stores, so later pages include them. A leading
  // number in a name only labels a failure case; the check is the same bytes from both programs,
  // not which failure occurs.
  const std::vector<Step> steps = {
      {"first visit", CgiGet(), {}, {}},
      {"older page", CgiGet("B3=x&previous=15"), {}, {}},
      {"oldest page", CgiGet("B3=x&previous=5"), {}, {}},
      {"newer page", CgiGet("B2=x&next=20"), {}, {}},
      {"both buttons go by previous", CgiGet("B2=x&next=20&B3=y&previous=15"), {}, {}},
      {"paging by POST", CgiPost("previous=15&B3=%8E%9F"), {}, {}},
      {"posting as a browser sends it", CgiPost(japanese), {}, {}},
      {"posting in red", CgiPost("name=n&address=a&kakikomi=t&color=3"), {}, {}},
      {"colour 2.5", CgiPost("name=n&address=a&kakikomi=t&color=+2.5"), {}, {}},
      {"colour 9: empty value", CgiPost("name=n&address=a&kakikomi=t&color=9"), {}, {}},
      {"fields in the query string", CgiGet("name=q&address=q&kakikomi=q"), {}, {}},
      {"incomplete posting", CgiPost("name=n&address=&kakikomi=t"), {}, {}},
      {"3021: paging value that matches no record", CgiGet("B3=x&previous=15.5"), {}, {}},
      {"3021: next of nothing", CgiGet("B2=x"), {}, {}},
      {"9: colour 11", CgiPost("name=n&address=a&kakikomi=t&color=11"), {}, {}},
      {"6: colour 40000", CgiPost("name=n&address=a&kakikomi=t&color=40000"), {}, {}},
      {"6: content length beyond 32 bits", PostWithLength("", "99999999999"), {}, {}},
      {"5: negative content length", PostWithLength("", "-3"), {}, {}},
      {"5: lead byte at the end", CgiGet("a=%82"), {}, {}},
      {"13: escape that is not hexadecimal", CgiGet("a=%G1"), {}, {}},
      {"6: escape in a 40,000-character value", CgiGet("a=%41" + std::string(40000, 'b')), {}, {}},
      {"62: body shorter than its length", PostWithLength("name=n&addr", "100"), {}, {}},
      {"413: body above the limit", CgiPost(std::string(70000, 'x')), {}, {}},
      {"body longer than its length", PostWithLength("name=n&address=a&kakikomi=long&B1=x", "20"), {}, {}},
      {"multipart body is read, not parsed",
       Variables({{"REQUEST_METHOD", "POST"}, {"SCRIPT_NAME", "/chat.cgi"},
                  {"CONTENT_TYPE", "multipart/form-data; boundary=x"}, {"CONTENT_LENGTH", "9"}},
                 "name=a&b=c"),
       {},
       {}},
      {"lower-case post reads no body", Variables({{"REQUEST_METHOD", "post"}, {"CONTENT_LENGTH", "3"}}, "a=b"), {}, {}},
      {"no variables at all", Variables({}), {}, {}},
      {"markup in SCRIPT_NAME", Variables({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/c<b> x=\"y\""}}), {}, {}},
      {"error page with markup in SCRIPT_NAME",
       Variables({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/c<b>"}, {"QUERY_STRING", "%"}}),
       {},
       {}},
      {"store missing: failure after the page began", CgiGet(), MoveStoreAway, MoveStoreBack},
      {"store missing for a posting", CgiPost("name=n&address=a&kakikomi=t"), MoveStoreAway,
       MoveStoreBack},
      {"the store is back", CgiGet(), {}, {}},
  };
  // An ASSERT inside ExpectSameBytes ends only that call, so later steps still run after a step
  // fails.
  for (const Step& step : steps) boards.ExpectSameBytes(step);
}

// A random sequence of requests from the board's own vocabulary, mixed
// with hostile ones; the same sequence (fixed seed) on both boards.
TEST(SameBytes, RandomSequence) {
  TwinBoards boards(12);
  // A fixed seed gives the same 150 requests on every run.
  std::mt19937 random(20261213);
  // Draws a uniform index into `choices`. The list must not be empty, because size() - 1 would
  // wrap around.
  const auto pick = [&](const std::vector<std::string>& choices) {
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
  };
  // Besides ordinary text, the list holds escapes that are cut short or not hexadecimal, a lone
  // lead byte and raw markup, so failures and escaping are both reached.
  const std::vector<std::string> texts = {"t",     "%82%A0",      "%B6%DE", "a+b%2B", "<i>&amp;", "%0D%0Aline",
                                          "%",     "%83A",        "%%",     "",       "%82",      "x%G1"};
  // Valid paging values mixed with a fraction, a negative, an empty value, non-numbers and an
  // exponent.
  const std::vector<std::string> numbers = {"1", "5", "12", "15", "20", "25", "0", "-1", "3.5", "", "x", "1e1"};
  for (int i = 0; i < 150; ++i) {
    std::string fields;
    // Joins the pairs with '&' and puts none before the first.
    const auto add = [&](const std::string& pair) { fields += (fields.empty() ? "" : "&") + pair; };
    // Each field has its own draw, in a fixed order, so a seed always yields the same fields.
    if (random() % 2) add("name=" + pick(texts));
    if (random() % 2) add("address=" + pick(texts));
    if (random() % 2) add("kakikomi=" + pick(texts));
    if (random() % 4 == 0) add("color=" + pick(numbers));
    if (random() % 3 == 0) add("B3=x&previous=" + pick(numbers));
    if (random() % 3 == 0) add("B2=x&next=" + pick(numbers));
    Step step;
    step.name = "request " + std::to_string(i) + ": " + fields;
    // 0 gives a GET, 1 gives a POST with a length that may be wrong, and 2 or 3 give a plain POST,
    // so plain POSTs are half the requests.
    switch (random() % 4) {
      case 0:
        step.request = CgiGet(fields);
        break;
      case 1:
        // The divisor is 1 or 2, so the length is the whole body or half of it. An 11-byte body
        // declares "11" or "5", and the second cuts the body mid-field.
        step.request = PostWithLength(fields, std::to_string(fields.size() / (1 + random() % 2)));
        break;
      default:
        step.request = CgiPost(fields);
    }
    boards.ExpectSameBytes(step);
    // Once one request differs, the boards may no longer match, so the loop stops at the first
    // failure.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace chat::testing
