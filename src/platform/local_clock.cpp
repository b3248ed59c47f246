// Local clock and date-time text forms.
#include "platform/local_clock.h"

#include <cstdio>
#include <ctime>

namespace chat::platform {

DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string FormatStoredDateTime(const DateTime& v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                v.minute, v.second);
  return buffer;
}

namespace {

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

std::u16string FormatRegionalDateTime(const DateTime& v) {
  char buffer[48];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %d:%02d:%02d", v.year, v.month, v.day,
                              v.hour, v.minute, v.second);
  return std::u16string(buffer, buffer + n);
}

}  // namespace chat::platform
