// A message as the store holds it and as a posting hands it over, and how a
// backend makes one from a row of its table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local_clock.h"
#include "store/stored_time.h"

namespace chat::store {

struct MessageRecord {
  std::int64_t id = 0;
  std::u16string Name;
  std::u16string address;
  std::u16string kakikomi;
  StoredTime Time;
};

struct NewMessage {
  std::u16string Name;
  std::u16string address;
  std::u16string kakikomi;
  platform::DateTime Time;
};

// The record of a row that a backend reads as "id" and the UTF-8 texts of
// "Name", "address", "kakikomi" and "Time" (the stored text form).
MessageRecord MessageFromRow(std::int64_t id, std::string_view name, std::string_view address,
                             std::string_view kakikomi, std::string_view time);

}  // namespace chat::store
