// The failures of the PostgreSQL store as numbers: the server's SQLSTATE
// codes packed as the server packs them. What the board knows of PostgreSQL
// without its client library, so built with or without the PostgreSQL store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chat::store {

// The SQLSTATE of a connection that cannot be made: the server cannot be
// reached, refuses the login, or the client library is missing.
inline constexpr const char* kUnableToConnect = "08001";

// The number a failure with the five-character SQLSTATE `state`
// carries: the server's own packing of the code, six bits a character, the
// first character lowest ("42P01" gives 16908420). Stable across versions.
std::int32_t SqlStateNumber(std::string_view state);

// Raises the store's failure of a connection that cannot be made
// (kUnableToConnect) with `description`, as it stands.
[[noreturn]] void RaiseUnableToConnect(std::u16string description);

}  // namespace chat::store
