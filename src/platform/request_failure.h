// The failure record every failure carries up to the request's one handler.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace chat::platform {

// Numbers of the program's own checks.
inline constexpr std::int32_t kInvalidArgument = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kInputPastEnd = 62;
// A body longer than the board reads (the number HTTP gives the condition).
inline constexpr std::int32_t kRequestTooLarge = 413;
// A failure that no check of the program or the store raised.
inline constexpr std::int32_t kInternalError = 51;
// A posting that a posting rule refused; each number is the HTTP status it is
// answered with, then a digit.
inline constexpr std::int32_t kRefusedInterval = 4290;       // again too soon from one address
inline constexpr std::int32_t kRefusedBoardBusy = 4291;      // the board-wide cap per minute
inline constexpr std::int32_t kRefusedDuplicate = 4090;      // the same name and message again
inline constexpr std::int32_t kRefusedCrossSite = 4030;      // sent from another site's page
inline constexpr std::int32_t kRefusedDeniedWord = 4031;     // a denied word
inline constexpr std::int32_t kRefusedDeniedAddress = 4032;  // a denied address
inline constexpr std::int32_t kRefusedTooLong = 4130;        // a field longer than its rule
inline constexpr std::int32_t kRefusedTooManyLinks = 4220;   // more links than the rule allows

// Whose numbers a failure's Number is: the program's own (its checks and the
// message store's cursor), or those of the database that refused. SQLite's
// result codes and the program's numbers overlap (SQLite's 5, "database is
// locked", is the program's "invalid argument"), so a number alone does not
// say what failed.
enum class FailureSource { kProgram, kSqlite, kPostgres };

// Raised, never returned. A request catches it in one place, the failure
// handler of ServeRequest (which RunRequest runs), and answers it with the
// error page; inside WriteErrorPage a failing step is dropped. A program that
// calls the store directly (chat-admin) catches the store's own kind.
class RequestFailure : public std::exception {
 public:
  RequestFailure(std::int32_t number, std::u16string description, FailureSource source = FailureSource::kProgram,
                 std::int64_t retry_after_seconds = 0)
      : Number(number), Description(std::move(description)), Source(source), RetryAfterSeconds(retry_after_seconds) {}
  const char* what() const noexcept override { return "request failure"; }

  std::int32_t Number;
  std::u16string Description;
  FailureSource Source;
  // When above 0, the seconds after which the same request may succeed (a
  // posting refused for coming too soon); 0 when the failure cannot say.
  std::int64_t RetryAfterSeconds;
};

// Throws RequestFailure with `number` and FailureDescription(number).
[[noreturn]] void RaiseFailure(std::int32_t number);

// The program's own description of failure `number`, one of the numbers
// above; empty for other numbers.
std::u16string FailureDescription(std::int32_t number);

}  // namespace chat::platform
