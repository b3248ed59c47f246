// Descriptions of the program's own failure numbers.
#include "gateway/request_failure.h"

namespace chat::gateway {

// Each failure constant in the switch maps to its own text. Any other number yields the empty
// text, so a failure raised with it carries no description.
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
    default:
      return u"";
  }
}

// The description is looked up when the failure is raised.
void RaiseFailure(std::int32_t number) { throw RequestFailure(number, FailureDescription(number)); }

}  // namespace chat::gateway
