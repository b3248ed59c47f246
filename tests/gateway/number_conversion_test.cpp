// Reading numbers from texts and rounding them.
#include "gateway/number_conversion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/request_failure.h"

namespace chat::gateway {
namespace {

// As the table shows, spaces and tabs before and inside the digits are skipped ("4 2" is 42) but a
// leading '\r' stops the read; "&H" and "&O" read hex and octal, 'd' works like 'e', and "0x10"
// reads as 0.
TEST(TextToNumber, ReadsTheNumberATextBeginsWith) {
  const struct {
    std::u16string text;
    double value;
  } cases[] = {
      {u"42", 42},       {u"4 2", 42},      {u"42abc", 42},  {u"abc", 0},      {u"", 0},
      {u"12.5", 12.5},   {u"-3", -3},       {u" \t\n7", 7},  {u"15.0", 15},    {u"15.5", 15.5},
      {u"+8", 8},        {u"1e3", 1000},    {u"1E+2x", 100}, {u"2d1", 20},     {u"1e", 1},
      {u"&H1F", 31},     {u"&hff", 255},    {u"&O17", 15},   {u".5", 0.5},     {u"3;5", 3},
      {u"\r5", 0},       {u"- 4", -4},      {u"1.2.3", 1.2}, {u"&H", 0},       {u"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToNumber(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  // A value too large for a double comes back as infinity, not a failure.
  EXPECT_TRUE(std::isinf(TextToNumber(u"1e999")));
}

// Halves round to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
TEST(NumberToInteger, RoundsHalvesToEvenAndChecksRange) {
  const struct {
    double value;
    int width;
    std::int32_t result;
  } cases[] = {
      {12.5, 32, 12},     {13.5, 32, 14},         {0.5, 16, 0},          {-2.5, 16, -2},
      {2.5, 16, 2},       {3.5, 16, 4},           {32767, 16, 32767},    {-32768, 16, -32768},
      {32767.4, 16, 32767}, {2147483647, 32, 2147483647}, {-2147483648.0, 32, -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberToInteger(c.value, c.width), c.result) << c.value;
  // 32767.5 rounds to the even 32768, so it fails for 16 bits while 32767.4 fits.
  for (double overflow : {32768.0, -32769.0, 32767.5, 40000.0}) {
    try {
      NumberToInteger(overflow, 16);
      ADD_FAILURE() << overflow << " fits 16 bits?";
    } catch (const platform::RequestFailure& failure) {
      EXPECT_EQ(failure.Number, platform::kOverflow);
      EXPECT_EQ(failure.Description, u"Overflow");
    }
  }
  EXPECT_THROW(NumberToInteger(2147483648.0, 32), platform::RequestFailure);
  // Infinity and NaN fail like any out-of-range value.
  EXPECT_THROW(NumberToInteger(INFINITY, 32), platform::RequestFailure);
  EXPECT_THROW(NumberToInteger(NAN, 32), platform::RequestFailure);
}

}  // namespace
}  // namespace chat::gateway
