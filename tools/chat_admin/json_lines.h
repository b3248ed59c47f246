// The export format: one message per line as a JSON object with the keys
// "id", "Name", "address", "kakikomi" and "Time", in UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "board/store_session.h"

namespace chat::admin {

// A line that is not a message in the export format; what() says why.
class JsonLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message as one line (no line feed): keys in the order id,
// Name, address, kakikomi, Time; texts in UTF-8 with only what JSON requires
// escaped (quote, backslash, control characters), so the same message always
// gives the same bytes; Time as stored, "YYYY-MM-DD HH:MM:SS".
std::string MessageToJsonLine(const board::MessageRecord& message);

// Reads one line of the export format (white space around the
// object allowed). Exactly the five keys, each once; "id" a whole number
// from 1 to 2^63-1; the texts strings of valid UTF-8 (escapes included, no
// lone surrogate); "Time" a real date and time written "YYYY-MM-DD
// HH:MM:SS". Raises JsonLineError otherwise.
board::MessageRecord JsonLineToMessage(std::string_view line);

// True when `text` is a real date and time (month lengths and leap
// years checked) written exactly "YYYY-MM-DD HH:MM:SS".
bool IsStoredTimeText(std::string_view text);

}  // namespace chat::admin
