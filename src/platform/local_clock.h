// The server's local clock, and the text forms of a date and time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace chat::platform {

struct DateTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
};

// The current local date and time, to the second.
DateTime LocalNow();

// "YYYY-MM-DD HH:MM:SS", the form in which the store keeps a time.
std::string FormatStoredDateTime(const DateTime& value);

// Reads "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DDTHH:MM:SS"), optionally
// followed by a fraction of a second, which is dropped; nullopt otherwise.
std::optional<DateTime> ParseStoredDateTime(std::string_view text);

// Reads exactly the form FormatStoredDateTime writes, "YYYY-MM-DD HH:MM:SS"
// (no "T", no fraction), so that the time formats back to the same text;
// nullopt otherwise.
std::optional<DateTime> ParseExactStoredDateTime(std::string_view text);

// The Japanese regional default form of a date and time, "yyyy/MM/dd H:mm:ss"
// (2026/12/12 9:05:01: the hour without a leading zero).
std::u16string FormatRegionalDateTime(const DateTime& value);

}  // namespace chat::platform
