// The refusals of the posting rules: the failure each one ends a request
// with, its number and the description a visitor reads on the error page.
#pragma once

#include <cstdint>
#include <string>

#include "platform/request_failure.h"

namespace chat::board {

// Failure numbers, after the HTTP status each is answered with.
inline constexpr std::int32_t kRefusedInterval = 4290;        // 429, Retry-After
inline constexpr std::int32_t kRefusedBoardBusy = 4291;       // 429, Retry-After
inline constexpr std::int32_t kRefusedDuplicate = 4090;       // 409
inline constexpr std::int32_t kRefusedCrossSite = 4030;       // 403
inline constexpr std::int32_t kRefusedDeniedWord = 4031;      // 403
inline constexpr std::int32_t kRefusedDeniedAddress = 4032;   // 403
inline constexpr std::int32_t kRefusedTooLong = 4130;         // 413
inline constexpr std::int32_t kRefusedTooManyLinks = 4220;    // 422

// A posting that a rule refused: nothing is stored. `RetryAfterSeconds`
// (0: none) is when the visitor may try again.
class PostingRefusal : public platform::RequestFailure {
 public:
  PostingRefusal(std::int32_t number, std::u16string description, std::int64_t retry_after_seconds = 0)
      : platform::RequestFailure(number, std::move(description)), RetryAfterSeconds(retry_after_seconds) {}
  std::int64_t RetryAfterSeconds;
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
