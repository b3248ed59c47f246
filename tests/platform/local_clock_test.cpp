// The text forms of a date and time, against printf's as the oracle.
#include "platform/local_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace chat::platform {
namespace {

// printf is the oracle for both forms. The stored form pads to at least four or two digits with
// dashes and colons, and the regional form uses slashes and leaves the hour unpadded. Negative and
// out-of-range fields, the lowest int year among them, must print as printf prints them, with no
// clamping.
TEST(DateTimeText, FormsAgreeWithPrintf) {
  const DateTime cases[] = {
      {2026, 12, 13, 9, 5, 1},  {2020, 1, 2, 0, 0, 0},     {1999, 10, 31, 23, 59, 59},
      {0, 0, 0, 0, 0, 0},       {7, 1, 1, 10, 1, 9},       {99999, 123, 45, 100, 60, 61},
      {-5, -1, 3, -12, -7, 0},  {-2147483647 - 1, 2147483647, 1, 2, 3, 4},
  };
  for (const DateTime& v : cases) {
    char stored[96], regional[96];
    std::snprintf(stored, sizeof stored, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                  v.second);
    std::snprintf(regional, sizeof regional, "%04d/%02d/%02d %d:%02d:%02d", v.year, v.month, v.day, v.hour,
                  v.minute, v.second);
    EXPECT_EQ(FormatStoredDateTime(v), stored);
    const std::string expected(regional);
    // The regional form is UTF-16, so the ASCII expected text is widened one unit per byte.
    EXPECT_EQ(FormatRegionalDateTime(v), std::u16string(expected.begin(), expected.end()));
  }
}

// Formatting and then parsing must give back the same fields. Hour 9 shows as "09" in the stored
// form and as "9" in the regional form.
TEST(DateTimeText, StoredFormReadsBack) {
  const DateTime v{2026, 12, 13, 9, 5, 1};
  const auto parsed = ParseStoredDateTime(FormatStoredDateTime(v));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(FormatStoredDateTime(*parsed), "2026-12-13 09:05:01");
  EXPECT_EQ(FormatRegionalDateTime(*parsed), u"2026/12/13 9:05:01");
}

// The exact parser takes any digits in each field, so month 99 still reads back. It needs the
// whole layout with nothing after the seconds.
TEST(DateTimeText, ExactStoredFormOnly) {
  for (const char* text : {"2026-12-13 09:05:01", "0000-00-00 00:00:00", "9999-99-99 99:99:99"}) {
    const auto parsed = ParseExactStoredDateTime(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(FormatStoredDateTime(*parsed), text);
  }
  // Read by ParseStoredDateTime, yet not the form it formats back to.
  for (const char* text : {"2026-12-13T09:05:01", "2026-12-13 09:05:01.250", "2026-12-13 09:05:01."}) {
    // ParseStoredDateTime also takes a "T" separator and a fractional tail, even an empty one.
    // Those texts would not format back to themselves.
    EXPECT_TRUE(ParseStoredDateTime(text)) << text;
    EXPECT_FALSE(ParseExactStoredDateTime(text)) << text;
  }
  // The exact parser refuses empty text, a last field one digit short or holding a non-digit, and
  // slashes in place of dashes.
  for (const char* text : {"", "2026-12-13 09:05:0", "2026-12-13 09:05:0x", "2026/12/13 09:05:01"})
    EXPECT_FALSE(ParseExactStoredDateTime(text)) << text;
}

}  // namespace
}  // namespace chat::platform
