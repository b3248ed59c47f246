// A row of either backend as a message record.
#include "store/message_record.h"

#include "platform/utf8.h"

namespace chat::store {

MessageRecord MessageFromRow(std::int64_t id, std::string_view name, std::string_view address,
                             std::string_view kakikomi, std::string_view time) {
  MessageRecord record;
  record.id = id;
  record.Name = platform::Utf8ToUtf16(name);
  record.address = platform::Utf8ToUtf16(address);
  record.kakikomi = platform::Utf8ToUtf16(kakikomi);
  record.Time = StoredTimeFromText(time);
  return record;
}

}  // namespace chat::store
