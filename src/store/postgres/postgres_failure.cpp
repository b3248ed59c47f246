// SQLSTATE codes as failure numbers, and the failure of a connection that
// cannot be made.
#include "store/postgres/postgres_failure.h"

#include "store/store_failure.h"

namespace chat::store {

std::int32_t SqlStateNumber(std::string_view state) {
  std::int32_t number = 0;
  for (size_t i = 0; i < state.size() && i < 5; ++i)
    number += static_cast<std::int32_t>((static_cast<unsigned char>(state[i]) - '0') & 0x3F) << (6 * i);
  return number;
}

void RaiseUnableToConnect(std::u16string description) {
  throw StoreFailure(SqlStateNumber(kUnableToConnect), std::move(description), platform::FailureSource::kPostgres);
}

}  // namespace chat::store
