// Reading the number a text begins with, and rounding it to an integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace chat::gateway {

// Drops spaces, tabs and line feeds anywhere, then reads an
// optional sign, digits, an optional decimal point with digits and an
// optional exponent (E, e, D or d, an optional sign, digits), up to the first
// character that cannot continue it. "&H" and "&O" (any case) introduce a
// hexadecimal or octal number, read as an unsigned value. A text that does
// not begin with a number gives 0; a magnitude beyond a double gives an
// infinity.
double TextToNumber(std::u16string_view text);

// The value of the hexadecimal digit `c` (0 to 9, A to F, a to f); -1 for
// any other character.
int HexDigitValue(char16_t c);

// Rounds `value` to the nearest whole number, halves to the even
// one, and raises failure 6 when that lies outside the signed range of
// `width_bits` (16 or 32), or when `value` is not a number.
std::int32_t NumberToInteger(double value, int width_bits);

}  // namespace chat::gateway
