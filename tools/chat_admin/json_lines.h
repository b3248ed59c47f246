// The export format: one message per line as a JSON object with the keys
// "id", "Name", "address", "kakikomi" and "Time", in UTF-8, and a last line
// {"id_counter":N} with the highest id the store had given out.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/store_session.h"

namespace chat::admin {

// A line that is neither a message nor the id counter; what() says why.
class JsonLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message as one line (no line feed): keys in the order id,
// Name, address, kakikomi, Time; texts in UTF-8 with only what JSON requires
// escaped (quote, backslash, control characters), so the same message always
// gives the same bytes; Time as stored, "YYYY-MM-DD HH:MM:SS".
std::string MessageToJsonLine(const store::MessageRecord& message);

// A message line as read, with the text keys ("Name", "address",
// "kakikomi") that it left out and that were read as empty texts: mdb-json
// leaves out a column whose value is empty or NULL.
struct MessageLine {
  store::MessageRecord message;
  std::vector<std::string> left_out;
};

// The line that ends an export: the store's id counter.
struct IdCounterLine {
  std::int64_t id_counter = 0;
};

// The id counter line (no line feed): {"id_counter":N}.
std::string IdCounterToJsonLine(std::int64_t id_counter);

// Reads one line of the export format (white space around the
// object allowed). A line with the one key "id_counter", a whole number
// from 0 to 2^63-1, is an IdCounterLine. Any other line is a message: only
// the five keys, letter case ignored (as Access ignores it in column names),
// each at most once; "id" and "Time" present; "id" a whole
// number from 1 to 2^63-1; the texts strings of valid UTF-8 (escapes
// included, no lone surrogate), each left out or present; "Time" a real
// date and time written "YYYY-MM-DD HH:MM:SS". Raises JsonLineError
// otherwise.
std::variant<MessageLine, IdCounterLine> ReadJsonLine(std::string_view line);

// True when `text` is a real date and time (month lengths and leap
// years checked) written exactly "YYYY-MM-DD HH:MM:SS".
bool IsStoredTimeText(std::string_view text);

}  // namespace chat::admin
