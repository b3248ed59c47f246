// How SQLSTATE codes become failure numbers: what the board knows of
// PostgreSQL without its client library. Built with or without the
// PostgreSQL store.
#include "board/postgres_store.h"

namespace chat::board {

std::int32_t SqlStateNumber(std::string_view state) {
  std::int32_t number = 0;
  for (size_t i = 0; i < state.size() && i < 5; ++i)
    number += static_cast<std::int32_t>((static_cast<unsigned char>(state[i]) - '0') & 0x3F) << (6 * i);
  return number;
}

}  // namespace chat::board
