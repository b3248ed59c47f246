// The export format: exact bytes written, and strict reading.
#include "json_lines.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/utf8.h"

namespace chat::admin {
namespace {

store::MessageRecord Sample() {
  store::MessageRecord m;
  m.id = 7;
  m.Name = platform::Utf8ToUtf16("太郎 \"Q\" ｶﾀｶﾅ");
  m.address = u"a\\b@x";
  // CR LF, a tab, C0 controls, DEL, markup, a character reference, a
  // character beyond the BMP and U+2028.
  m.kakikomi = platform::Utf8ToUtf16("<b>x</b>\r\n\t\x01\x1f\x7f&#12316;\xF0\x9F\x98\x80\xE2\x80\xA8");
  m.kakikomi.push_back(u'\0');
  m.Time = platform::DateTime{2026, 12, 12, 9, 5, 1};
  return m;
}

TEST(JsonLines, WritesKeysInOrderAndEscapesOnlyWhatJsonNeeds) {
  EXPECT_EQ(MessageToJsonLine(Sample()),
            "{\"id\":7,\"Name\":\"太郎 \\\"Q\\\" ｶﾀｶﾅ\",\"address\":\"a\\\\b@x\","
            "\"kakikomi\":\"<b>x</b>\\r\\n\\t\\u0001\\u001f\x7f&#12316;\xF0\x9F\x98\x80\xE2\x80\xA8\\u0000\","
            "\"Time\":\"2026-12-12 09:05:01\"}");
  // A time an outside tool wrote in another form goes out as it is.
  store::MessageRecord odd = Sample();
  odd.Time = std::u16string(u"2024-01-02T03:04:05");
  EXPECT_NE(MessageToJsonLine(odd).find("\"Time\":\"2024-01-02T03:04:05\""), std::string::npos);
}

// The message of a line that must be one.
MessageLine Message(std::string_view line) {
  auto read = ReadJsonLine(line);
  if (!std::holds_alternative<MessageLine>(read)) throw std::runtime_error("not a message line");
  return std::get<MessageLine>(std::move(read));
}

TEST(JsonLines, ReadsBackWhatItWrites) {
  const std::string line = MessageToJsonLine(Sample());
  const MessageLine read = Message(line);
  EXPECT_TRUE(read.left_out.empty());
  const store::MessageRecord& back = read.message;
  EXPECT_EQ(back.id, 7);
  EXPECT_EQ(back.Name, Sample().Name);
  EXPECT_EQ(back.address, Sample().address);
  EXPECT_EQ(back.kakikomi, Sample().kakikomi);
  EXPECT_EQ(MessageToJsonLine(back), line);
  // Escaped forms, other key orders and white space around read the same.
  const store::MessageRecord escaped = Message(
      " {\"Time\":\"2026-12-12 09:05:01\",\"kakikomi\":\"\\ud83d\\ude00\\u3042\\/\",\"address\":\"\","
      "\"Name\":\"n\",\"id\":9223372036854775807}\r").message;
  EXPECT_EQ(escaped.id, 9223372036854775807);
  EXPECT_EQ(escaped.kakikomi, u"\U0001F600\u3042/");
}

// mdb-json leaves out a column whose value is empty or NULL: a left-out
// text reads as empty and is named.
TEST(JsonLines, LeftOutTextsReadAsEmpty) {
  const MessageLine read = Message("{\"id\":4,\"Name\":\"n\",\"Time\":\"2026-12-12 09:05:01\"}");
  EXPECT_EQ(read.message.id, 4);
  EXPECT_EQ(read.message.Name, u"n");
  EXPECT_EQ(read.message.address, u"");
  EXPECT_EQ(read.message.kakikomi, u"");
  EXPECT_EQ(read.left_out, (std::vector<std::string>{"address", "kakikomi"}));
  // Present but empty is not left out.
  EXPECT_TRUE(Message("{\"id\":4,\"Name\":\"\",\"address\":\"\",\"kakikomi\":\"\",\"Time\":\"2026-12-12 09:05:01\"}")
                  .left_out.empty());
}

// Access ignores letter case in column names, and mdb-json writes them as
// the table spells them: a table whose key is "ID" reads as one with "id".
TEST(JsonLines, KeysIgnoreLetterCase) {
  const MessageLine canonical =
      Message("{\"id\":4,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}");
  for (const char* line : {
           "{\"ID\":4,\"NAME\":\"n\",\"Address\":\"a\",\"KAKIKOMI\":\"k\",\"TIME\":\"2026-12-12 09:05:01\"}",
           "{\"Id\":4,\"name\":\"n\",\"ADDRESS\":\"a\",\"KakiKomi\":\"k\",\"time\":\"2026-12-12 09:05:01\"}",
       }) {
    const MessageLine read = Message(line);
    EXPECT_EQ(read.message.id, canonical.message.id) << line;
    EXPECT_EQ(read.message.Name, canonical.message.Name) << line;
    EXPECT_EQ(read.message.address, canonical.message.address) << line;
    EXPECT_EQ(read.message.kakikomi, canonical.message.kakikomi) << line;
    EXPECT_EQ(MessageToJsonLine(read.message), MessageToJsonLine(canonical.message)) << line;
    EXPECT_TRUE(read.left_out.empty()) << line;
  }
  EXPECT_EQ(Message("{\"ID\":4,\"TIME\":\"2026-12-12 09:05:01\"}").left_out,
            (std::vector<std::string>{"Name", "address", "kakikomi"}));
}

TEST(JsonLines, IdCounterLine) {
  EXPECT_EQ(IdCounterToJsonLine(42), "{\"id_counter\":42}");
  for (const auto& [line, counter] : std::vector<std::pair<std::string, std::int64_t>>{
           {"{\"id_counter\":42}", 42}, {" {\"id_counter\":0}\r", 0},
           {"{\"id_counter\":9223372036854775807}", 9223372036854775807}}) {
    const auto read = ReadJsonLine(line);
    ASSERT_TRUE(std::holds_alternative<IdCounterLine>(read)) << line;
    EXPECT_EQ(std::get<IdCounterLine>(read).id_counter, counter) << line;
  }
}

TEST(JsonLines, RefusesAnythingElse) {
  const std::string good_tail = "\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}";
  const struct {
    std::string line;
    std::string reason;
  } cases[] = {
      {"", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {"{\"id\":1," + good_tail + " x", "not valid JSON"},
      {"{\"id\":1," + good_tail + "{}", "not valid JSON"},
      {"{\"id\":1,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\"}", "key \"Time\" is missing"},
      {"{" + good_tail, "key \"id\" is missing"},
      {"{}", "key \"id\" is missing"},
      {"{\"id_counter\":5,\"id\":1," + good_tail, "key \"id_counter\" must stand alone"},
      {"{\"id_counter\":-1}", "\"id_counter\" must be 0 or more"},
      {"{\"id_counter\":\"5\"}", "\"id_counter\" is not a whole number"},
      {"{\"id_counter\":5.5}", "\"id_counter\" is not a whole number"},
      {"{\"id_counter\":9223372036854775808}", "\"id_counter\" is too large"},
      {"{\"id_counter\":1,\"id_counter\":2}", "\"id_counter\" appears twice"},
      {"{\"id\":1,\"extra\":0," + good_tail, "unknown key \"extra\""},
      // Two keys for one column, told apart by letter case only.
      {"{\"id\":1,\"ID\":2," + good_tail, "keys \"id\" and \"ID\" name the same column"},
      {"{\"id\":1,\"NAME\":\"m\"," + good_tail, "keys \"NAME\" and \"Name\" name the same column"},
      {"{\"ID_COUNTER\":5}", "unknown key \"ID_COUNTER\""},
      {"{\"id\":1,\"id\":2," + good_tail.substr(0, good_tail.size() - 1) + "}", "\"id\" appears twice"},
      {"{\"id\":1,\"Name\":\"n\",\"Name\":\"m\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}",
       "\"Name\" appears twice"},
      {"{\"id\":1.0," + good_tail, "\"id\" is not a whole number"},
      {"{\"id\":1e3," + good_tail, "\"id\" is not a whole number"},
      {"{\"id\":\"1\"," + good_tail, "\"id\" is not a whole number"},
      {"{\"id\":0," + good_tail, "\"id\" must be 1 or more"},
      {"{\"id\":-4," + good_tail, "\"id\" must be 1 or more"},
      {"{\"id\":9223372036854775808," + good_tail, "\"id\" is too large"},
      {"{\"id\":01," + good_tail, "not valid JSON"},
      {"{\"id\":1,\"Name\":null,\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}",
       "\"Name\" is not a string"},
      {"{\"id\":1,\"Name\":\"\xff\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}",
       "not valid JSON"},
      {"{\"id\":1,\"Name\":\"\\ud800\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}",
       "not valid JSON"},
      {"{\"id\":1,\"Name\":\"a\tb\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12 09:05:01\"}",
       "not valid JSON"},
      {"{\"id\":1,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":\"2026-12-12T09:05:01\"}",
       "\"Time\" is not a date and time"},
      {"{\"id\":1,\"Name\":\"n\",\"address\":\"a\",\"kakikomi\":\"k\",\"Time\":20261212}", "\"Time\" is not"},
  };
  for (const auto& c : cases) {
    try {
      ReadJsonLine(c.line);
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const JsonLineError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.line << " -> " << error.what();
    }
  }
}

TEST(JsonLines, StoredTimeTextIsARealDateAndTime) {
  for (const char* good : {"2026-12-12 09:05:01", "2024-02-29 00:00:00", "2000-02-29 23:59:59", "1999-12-31 23:59:59"})
    EXPECT_TRUE(IsStoredTimeText(good)) << good;
  for (const char* bad : {"2023-02-29 00:00:00", "1900-02-29 00:00:00", "2026-13-01 00:00:00", "2026-04-31 00:00:00",
                          "2026-12-12 24:00:00", "2026-12-12 09:60:00", "2026-12-12 09:05:60", "2026-00-10 00:00:00",
                          "2026-12-00 00:00:00", "2026-12-12 09:05:01.5", "2026-12-12T09:05:01", "2026-12-12 9:05:01",
                          ""})
    EXPECT_FALSE(IsStoredTimeText(bad)) << bad;
}

}  // namespace
}  // namespace chat::admin
