// Whole numbers as the decimal text the program's pages and messages show.
#pragma once

#include <cstdint>
#include <string>

namespace chat::platform {

// `number` in ASCII decimal digits, a '-' before a negative one; no
// grouping, no leading zeros.
std::u16string DecimalText(std::int64_t number);

}  // namespace chat::platform
