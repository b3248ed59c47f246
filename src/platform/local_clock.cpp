// Local clock and date-time text forms.
#include "platform/local_clock.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace chat::platform {
namespace {

// The date and time forms are written digit by digit: snprintf took about
// 2,300 instructions a call, and a page formats 20 times.

// Writes `value` in decimal, padded with zeros to `width` characters with
// its sign counted, as printf's "%0*d" does; returns the end.
char* PutNumber(char* out, int value, int width) {
  char digits[16];
  const unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  int length = static_cast<int>(end - digits);
  if (value < 0) {
    *out++ = '-';
    ++length;
  }
  for (; length < width; ++length) *out++ = '0';
  return std::copy(digits, end, out);
}

char* PutChar(char* out, char c) {
  *out = c;
  return out + 1;
}

// Writes the date's fields joined by `date_separator`, a blank, then the
// time with its hour at least `hour_digits` wide; returns the end. The
// buffer must hold 80 characters (years of any int).
char* PutDateTime(char* out, const DateTime& v, char date_separator, int hour_digits) {
  char* p = PutNumber(out, v.year, 4);
  p = PutNumber(PutChar(p, date_separator), v.month, 2);
  p = PutNumber(PutChar(p, date_separator), v.day, 2);
  p = PutNumber(PutChar(p, ' '), v.hour, hour_digits);
  p = PutNumber(PutChar(p, ':'), v.minute, 2);
  return PutNumber(PutChar(p, ':'), v.second, 2);
}

bool ReadDigits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string FormatStoredDateTime(const DateTime& v) {
  char buffer[80];
  return std::string(buffer, PutDateTime(buffer, v, '-', 2));
}

std::optional<DateTime> ParseStoredDateTime(std::string_view text) {
  DateTime v;
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (!ReadDigits(text, 0, 4, v.year) || !ReadDigits(text, 5, 2, v.month) || !ReadDigits(text, 8, 2, v.day) ||
      !ReadDigits(text, 11, 2, v.hour) || !ReadDigits(text, 14, 2, v.minute) ||
      !ReadDigits(text, 17, 2, v.second))
    return std::nullopt;
  if (text.size() > 19 && text[19] != '.') return std::nullopt;
  return v;
}

std::optional<DateTime> ParseExactStoredDateTime(std::string_view text) {
  // Every field read from its fixed digits formats back to those digits.
  if (text.size() != 19 || text[10] != ' ') return std::nullopt;
  return ParseStoredDateTime(text);
}

std::u16string FormatRegionalDateTime(const DateTime& v) {
  char buffer[80];
  return std::u16string(buffer, PutDateTime(buffer, v, '/', 1));
}

}  // namespace chat::platform
