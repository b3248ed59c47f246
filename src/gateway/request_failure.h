// The failure record every failure carries up to the request's one handler.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace chat::gateway {

// Numbers of the program's own checks.
inline constexpr std::int32_t kInvalidArgument = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kInputPastEnd = 62;
// A body longer than the board reads (the number HTTP gives the condition).
inline constexpr std::int32_t kRequestTooLarge = 413;

// Raised, never returned; caught only by RunRequest (and skipped, line by
// line, inside WriteErrorPage).
class RequestFailure : public std::exception {
 public:
  RequestFailure(std::int32_t number, std::u16string description)
      : Number(number), Description(std::move(description)) {}
  const char* what() const noexcept override { return "request failure"; }

  std::int32_t Number;
  std::u16string Description;
};

// Contract: throws RequestFailure with `number` and the program's own
// description of it ("Invalid procedure call or argument" for 5, "Overflow"
// for 6, "Subscript out of range" for 9, "Type mismatch" for 13, "Input past
// end of file" for 62, "Request body too large" for 413, each with what it
// means here).
[[noreturn]] void RaiseFailure(std::int32_t number);

// The program's own description of failure `number`; empty for other numbers.
std::u16string FailureDescription(std::int32_t number);

}  // namespace chat::gateway
