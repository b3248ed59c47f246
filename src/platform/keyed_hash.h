// A keyed hash of short texts (SipHash-2-4), for keeping what identifies a
// visitor without keeping it in clear, and the random keys it takes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace chat::platform {

using HashKey = std::array<std::uint8_t, 16>;

// SipHash-2-4 of `data` under `key`: without the key, the hash of a
// text tells nothing of it and cannot be made for a guessed text.
std::uint64_t KeyedHash(const HashKey& key, std::string_view data);

// A new key from the kernel's random source (getrandom); raises
// std::runtime_error when the kernel gives none.
HashKey NewHashKey();

}  // namespace chat::platform
