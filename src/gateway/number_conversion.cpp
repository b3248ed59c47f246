// Number reading and banker's rounding.
#include "gateway/number_conversion.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/request_failure.h"

namespace chat::gateway {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Digits accumulate left to right into a double, so nothing wraps: "&HFFFF" reads 65535, not -1.
// Reading stops at the first unit that is not a digit of `radix`, so "&O19" reads 1 and "&H" alone
// reads 0.
double ReadRadix(std::u16string_view digits, int radix) {
  double value = 0;
  for (char16_t c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0 || d >= radix) break;
    value = value * radix + d;
  }
  return value;
}

}  // namespace

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

double TextToNumber(std::u16string_view text) {
  std::u16string compact;
  compact.reserve(text.size());
  for (char16_t c : text)
    if (c != u' ' && c != u'\t' && c != u'\n') compact.push_back(c);

  // A lone "&", or "&" followed by any other letter, falls through to the decimal reading, which
  // gives 0 because "&" is neither a sign nor a digit.
  if (compact.size() >= 2 && compact[0] == u'&') {
    if (compact[1] == u'H' || compact[1] == u'h') return ReadRadix(std::u16string_view(compact).substr(2), 16);
    if (compact[1] == u'O' || compact[1] == u'o') return ReadRadix(std::u16string_view(compact).substr(2), 8);
  }

  // Collect the longest prefix that forms a decimal number, in ASCII, and let
  // strtod round it exactly.
  std::string number;
  size_t i = 0;
  if (i < compact.size() && (compact[i] == u'+' || compact[i] == u'-')) number.push_back(char(compact[i++]));
  bool any_digit = false;
  while (i < compact.size() && IsDigit(compact[i])) {
    number.push_back(char(compact[i++]));
    any_digit = true;
  }
  if (i < compact.size() && compact[i] == u'.') {
    number.push_back('.');
    ++i;
    while (i < compact.size() && IsDigit(compact[i])) {
      number.push_back(char(compact[i++]));
      any_digit = true;
    }
  }
  // A sign or point with no digit, such as "-" or ".", reads 0 here and never reaches strtod.
  if (!any_digit) return 0;
  if (i < compact.size() &&
      (compact[i] == u'E' || compact[i] == u'e' || compact[i] == u'D' || compact[i] == u'd')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < compact.size() && (compact[j] == u'+' || compact[j] == u'-')) exponent.push_back(char(compact[j++]));
    // The exponent is kept only when a digit follows its letter and sign: "12e" and "12e+" read
    // 12, while "1.5D2" is passed as "1.5e2" and reads 150.
    if (j < compact.size() && IsDigit(compact[j])) {
      while (j < compact.size() && IsDigit(compact[j])) exponent.push_back(char(compact[j++]));
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

std::int32_t NumberToInteger(double value, int width_bits) {
  if (std::isnan(value)) platform::RaiseFailure(platform::kOverflow);
  // nearbyint rounds in the default mode, to nearest with halves to even.
  const double whole = std::nearbyint(value);
  // Rounding happens before the range test: 32767.5 rounds to 32768 and fails at 16 bits, while
  // -32768.5 rounds to -32768 and passes. An infinity fails the test as well.
  const double low = width_bits == 16 ? -32768.0 : -2147483648.0;
  const double high = width_bits == 16 ? 32767.0 : 2147483647.0;
  if (!(whole >= low && whole <= high)) platform::RaiseFailure(platform::kOverflow);
  return static_cast<std::int32_t>(whole);
}

}  // namespace chat::gateway
