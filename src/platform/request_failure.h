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
  RequestFailure(std::int32_t number, std::u16string description, FailureSource source = FailureSource::kProgram)
      : Number(number), Description(std::move(description)), Source(source) {}
  const char* what() const noexcept override { return "request failure"; }

  std::int32_t Number;
  std::u16string Description;
  FailureSource Source;
};

// Throws RequestFailure with `number` and FailureDescription(number).
[[noreturn]] void RaiseFailure(std::int32_t number);

// The program's own description of failure `number`, one of the numbers
// above; empty for other numbers.
std::u16string FailureDescription(std::int32_t number);

}  // namespace chat::platform
