// Whole numbers as decimal text.
#include "platform/decimal_text.h"

namespace chat::platform {

std::u16string DecimalText(std::int64_t number) {
  const std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace chat::platform
