// The text form of a stored "Time", shared by every store backend.
#include "store/stored_time.h"

#include "platform/utf8.h"

namespace chat::store {

StoredTime StoredTimeFromText(std::string_view utf8) {
  if (auto parsed = platform::ParseExactStoredDateTime(utf8)) return *parsed;
  return platform::Utf8ToUtf16(utf8);
}

std::string StoredTimeText(const StoredTime& time) {
  if (const auto* value = std::get_if<platform::DateTime>(&time)) return platform::FormatStoredDateTime(*value);
  return platform::Utf16ToUtf8(std::get<std::u16string>(time));
}

}  // namespace chat::store
