// Descriptions of the program's own failure numbers.
#include "platform/request_failure.h"

#include <string>

#include "settings/deployment_settings.h"

namespace chat::platform {

// Only the numbers with a case get text. kOutOfMemory, kInternalError and every refusal number
// fall to the default and get the empty text.
std::u16string FailureDescription(std::int32_t number) {
  switch (number) {
    case kInvalidArgument:
      return u"Invalid procedure call or argument";
    case kOverflow:
      return u"Overflow";
    case kSubscriptOutOfRange:
      return u"Subscript out of range";
    case kTypeMismatch:
      return u"Type mismatch";
    case kInputPastEnd:
      return u"Input past end of file: the request body ended before CONTENT_LENGTH bytes";
    case kRequestTooLarge: {
      // The limit's ASCII digits are widened unit by unit into the UTF-16 text.
      const std::string limit = std::to_string(settings::kMaxRequestBytes);
      return u"Request body too large: CONTENT_LENGTH is more than the " + std::u16string(limit.begin(), limit.end()) +
             u" bytes this board reads";
    }
    default:
      return u"";
  }
}

// The failure takes the defaults: source kProgram, and 0 retry seconds.
void RaiseFailure(std::int32_t number) { throw RequestFailure(number, FailureDescription(number)); }

}  // namespace chat::platform
