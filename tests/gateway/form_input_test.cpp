// Splitting and decoding url-encoded form text, and looking fields up.
#include "gateway/form_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/gateway_state.h"
#include "platform/request_failure.h"

namespace chat::gateway {
namespace {

// Gateway is shared state, so each test, and each case in a looping test, starts from a fresh one.
class FormInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gateway = GatewayState{};
    Gateway.FormFields.Reset();
  }
  // The slots after slot 0, as "name=value" (empty slots as "=").
  std::vector<std::u16string> Slots() {
    // Collects the slots in the order VisitSlots gives them.
    std::vector<std::u16string> slots;
    Gateway.FormFields.VisitSlots([&](const FieldPair& pair) { slots.push_back(pair.Name + u"=" + pair.Value); });
    return slots;
  }
};

// Returns 0 when decoding succeeds, so 0 means no failure. Exceptions of any other type pass
// through.
int FailureNumber(const std::u16string& text) {
  try {
    DecodeEscapes(text);
  } catch (const platform::RequestFailure& failure) {
    return failure.Number;
  }
  return 0;
}

// As the table shows, a text without '=' adds no slot, a name keeps a second '&' before it
// ("a=1&&b=2" gives "&b"), and '+' becomes a space while "%2B" becomes '+'.
TEST_F(FormInputTest, SplitsTextIntoNameValuePairs) {
  const struct {
    std::u16string text;
    std::vector<std::u16string> slots;
  } cases[] = {
      {u"abc", {}},
      {u"a=b=c", {u"a=b=c", u"="}},
      {u"x&a=1", {u"x&a=1"}},
      {u"a=1&b", {u"a=1"}},
      {u"a=1&", {u"a=1"}},
      {u"=v", {u"=v"}},
      {u"n=", {u"n="}},
      {u"a=&b=2", {u"a=", u"b=2"}},
      {u"a=1&&b=2", {u"a=1", u"&b=2"}},
      {u"a+b=c+d", {u"a b=c d"}},
      {u"p=%2B+", {u"p=+ "}},
  };
  for (const auto& c : cases) {
    // AddFieldPairs appends to Gateway.FormFields, so each case is reset first.
    SetUp();
    AddFieldPairs(c.text);
    EXPECT_EQ(Slots(), c.slots) << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(FormInputTest, FieldValueJoinsRepeatsAndIgnoresCase) {
  AddFieldPairs(u"a=1");
  AddFieldPairs(u"a=2");
  // Repeated fields join with ';' in slot order, the lookup ignores case, and a missing field
  // gives an empty text.
  EXPECT_EQ(FieldValue(u"a"), u"1;2");
  EXPECT_EQ(FieldValue(u"A"), u"1;2");
  EXPECT_EQ(FieldValue(u"missing"), u"");

  const struct {
    std::u16string text, value;
  } repeats[] = {{u"r=&r=x", u"x"}, {u"r=x&r=", u"x;"}, {u"r=x&r=&r=y", u"x;;y"}};
  for (const auto& c : repeats) {
    SetUp();
    AddFieldPairs(c.text);
    EXPECT_EQ(FieldValue(u"r"), c.value);
  }
}

// 32766 '=' signs give 32766 slots and a lookup still works. One more makes the last slot 32767,
// and the lookup fails with kOverflow.
TEST_F(FormInputTest, FieldValueFailsOnceTheLastSlotIs32767) {
  AddFieldPairs(std::u16string(32766, u'='));
  EXPECT_NO_THROW(FieldValue(u"name"));
  AddFieldPairs(u"=");
  try {
    FieldValue(u"name");
    FAIL() << "expected an overflow";
  } catch (const platform::RequestFailure& failure) {
    EXPECT_EQ(failure.Number, platform::kOverflow);
  }
}

TEST_F(FormInputTest, ManyEqualsSignsCostNoMemoryPerSlot) {
  // 100,000 slots would be megabytes if stored; they are only counted.
  AddFieldPairs(std::u16string(100000, u'='));
  // One slot is counted for each '='.
  EXPECT_EQ(Gateway.FormFields.LastSlot(), 100000);
  EXPECT_THROW(FieldValue(u"name"), platform::RequestFailure);
}

TEST(DecodeEscapes, DecodesEscapesToCharacters) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"plain", u"plain"},
      {u"%41%42", u"AB"},
      {u"%2b", u"+"},
      {u"%%", u"%"},
      {u"50%%", u"50%"},
      {u"%%41", u"%41"},
      {u"x%4", u"x\u0004"},
      {u"%82%A0", u"あ"},
      {u"%83A", u"ア"},
      {u"%8ER", u"山"},
      {u"%B6", u"カ"},
      {u"%B6%DE", u"ガ"},
      {u"%CA%DF", u"パ"},
      {u"%B3%DE", u"ヴ"},
      {u"%B6%de", u"カ゛"},
      {u"%DE", u"゛"},
      {u"%B1%DE", u"ア゛"},
      {u"%0D%0A", u"\r\n"},
      {u"%26%2312316%3B", u"&#12316;"},
      {u"%81%40x", u"\u3000x"},
      {u"%87%40", u"①"},
      {u"%81%60", u"～"},
      // A trail byte that came plain and is itself half-width katakana
      // (0xB1): the pair 0x82 0xB1 is こ.
      {u"%82ｱ", u"こ"},
  };
  // Escaped half-width katakana followed by the escaped sound mark combine into one character,
  // while lower-case hex ("%de") leaves them apart.
  for (const auto& c : cases) EXPECT_EQ(DecodeEscapes(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(DecodeEscapes, FailsOnBadEscapesAndOverlongTexts) {
  // Escapes that are malformed or cut short fail with kTypeMismatch, a lead byte without a usable
  // trail fails with kInvalidArgument, and an over-long text fails with kOverflow.
  EXPECT_EQ(FailureNumber(u"%"), platform::kTypeMismatch);
  EXPECT_EQ(FailureNumber(u"abc%"), platform::kTypeMismatch);
  EXPECT_EQ(FailureNumber(u"%G1"), platform::kTypeMismatch);
  EXPECT_EQ(FailureNumber(u"%4G"), platform::kTypeMismatch);
  EXPECT_EQ(FailureNumber(u"%82%G0"), platform::kTypeMismatch);
  EXPECT_EQ(FailureNumber(u"%82"), platform::kInvalidArgument);
  EXPECT_EQ(FailureNumber(u"%82山"), platform::kInvalidArgument);  // the plain trail is a double-byte character
  // A 40,000-unit text without '%' passes unchanged. With one '%' it fails with kOverflow rather
  // than kTypeMismatch for "%xx", so the length is checked before the escape is read.
  std::u16string long_text(40000, u'x');
  EXPECT_EQ(DecodeEscapes(long_text), long_text);
  long_text[100] = u'%';
  EXPECT_EQ(FailureNumber(long_text), platform::kOverflow);
  // 32766 + 3 = 32769 units overflow, while 32763 + 3 = 32766 units decode.
  EXPECT_EQ(FailureNumber(std::u16string(32766, u'a') + u"%41"), platform::kOverflow);
  EXPECT_NO_THROW(DecodeEscapes(std::u16string(32763, u'a') + u"%41"));
  // An escape cut short at the end of a text just under the bound moves the
  // walk past it.
  EXPECT_EQ(FailureNumber(std::u16string(32764, u'a') + u"%4"), platform::kOverflow);
}

TEST(DecodeFieldText, PlusBeforeEscapes) {
  // Plus signs are decoded before escapes, so "%2B" survives as '+' and is not turned into a
  // space.
  EXPECT_EQ(DecodeFieldText(u""), u"");
  EXPECT_EQ(DecodeFieldText(u"a+b%2Bc"), u"a b+c");
}

}  // namespace
}  // namespace chat::gateway
