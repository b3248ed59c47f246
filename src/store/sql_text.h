// SQL texts joined when the program is compiled: a backend writes its select
// list once and builds its statements from it, and no request pays for
// joining them.
#pragma once

#include <array>
#include <cstddef>

namespace chat::store {

// The texts `parts` one after another, as one NUL-terminated text
// (.data() gives it).
template <std::size_t... Sizes>
constexpr std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> JoinSql(const char (&... parts)[Sizes]) {
  std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> joined{};
  std::size_t at = 0;
  const auto append = [&](const char* part, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) joined[at++] = part[i];
  };
  (append(parts, Sizes), ...);
  joined[at] = '\0';
  return joined;
}

}  // namespace chat::store
