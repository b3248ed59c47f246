// The refusals of the posting rules: the failure each one ends a request
// with, its number and the description a visitor reads on the error page.
#pragma once

#include <cstdint>
#include <string>

#include "platform/request_failure.h"

namespace chat::board {

// A posting that a rule refused: nothing is stored. Its number is one of the
// program's kRefused* numbers; `RetryAfterSeconds` (0: none) is when the
// visitor may try again.
class PostingRefusal : public platform::RequestFailure {
 public:
  PostingRefusal(std::int32_t number, std::u16string description, std::int64_t retry_after_seconds = 0)
      : platform::RequestFailure(number, std::move(description), platform::FailureSource::kProgram,
                                 retry_after_seconds) {}
};

// Which field a length refusal is about.
enum class PostingField { kName, kAddress, kMessage };

PostingRefusal IntervalRefusal(std::int64_t interval_seconds, std::int64_t wait_seconds);
PostingRefusal BoardBusyRefusal(std::int64_t per_minute, std::int64_t wait_seconds);
PostingRefusal DuplicateRefusal(std::int64_t minutes);
PostingRefusal CrossSiteRefusal();
PostingRefusal DeniedWordRefusal();
PostingRefusal DeniedAddressRefusal();
PostingRefusal TooLongRefusal(PostingField field, std::int64_t limit, std::int64_t length);
PostingRefusal TooManyLinksRefusal(std::int64_t limit);

}  // namespace chat::board
