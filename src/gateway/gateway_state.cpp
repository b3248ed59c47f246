// The process-wide gateway record and its field table.
#include "gateway/gateway_state.h"

namespace chat::gateway {

GatewayState Gateway;

void FieldTable::Reset() {
  filled_.clear();
  slot_count_ = 1;
}

std::int64_t FieldTable::AppendEmptySlots(std::int64_t count) {
  const std::int64_t first = slot_count_;
  slot_count_ += count;
  return first;
}

void FieldTable::Fill(std::int64_t slot, FieldPair pair) { filled_.emplace_back(slot, std::move(pair)); }

}  // namespace chat::gateway
