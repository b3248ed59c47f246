// UTF-8 to and from UTF-16: what the store's bytes become in memory, valid or not.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace chat::platform {
namespace {

TEST(Utf8, DecodesEveryLengthAndReplacesEachBadByte) {
  const std::u16string kBad(1, u'\uFFFD');
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"", u""},
      {"plain ASCII ~", u"plain ASCII ~"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE5\xB1\xB1\xE7\x94\xB0", u"山田"},
      {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\x80", kBad},                                          // a continuation byte alone
      {"\xC0\x80", kBad + kBad},                               // an overlong form
      {"\xED\xA0\x80", kBad + kBad + kBad},                    // a surrogate half
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},         // beyond U+10FFFF
      {"x\xE3\x81", u"x" + kBad + kBad},                       // cut short at the end
      {"\xE3" "A\xE3\x81\x82", kBad + u"A" + u"\u3042"},      // cut short by a plain byte
      {"\xFF\xFE", kBad + kBad},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.bytes;
  // A long text: the same as its characters one by one.
  std::string bytes;
  std::u16string text;
  for (int round = 0; round < 200; ++round) {
    bytes += "a\xE5\xB1\xB1\xF0\x9F\x98\x80\xC3\xA9\x80";
    text += u"a山\U0001F600\u00E9" + kBad;
  }
  EXPECT_EQ(Utf8ToUtf16(bytes), text);
}

TEST(Utf8, EncodesAndReplacesALoneSurrogateHalf) {
  EXPECT_EQ(Utf16ToUtf8(u"a山\U0001F600\u00E9"), "a\xE5\xB1\xB1\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'\xD800', u'x', u'\xDC00'}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace chat::platform
