// A stored "Time" and the text it is stored as, the same in every store
// backend.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/local_clock.h"

namespace chat::store {

// A stored "Time": the date and time, or the stored text when an outside
// tool wrote one that does not read as a date and time.
using StoredTime = std::variant<platform::DateTime, std::u16string>;

// `utf8` as a StoredTime: a date and time when the text is exactly
// the stored form "YYYY-MM-DD HH:MM:SS" of one (not "2024-01-01T00:00:00",
// say), else the text itself, so that whatever an outside tool wrote comes
// back unchanged, on the page and in exports.
StoredTime StoredTimeFromText(std::string_view utf8);

// The UTF-8 text that `time` is stored as.
std::string StoredTimeText(const StoredTime& time);

}  // namespace chat::store
