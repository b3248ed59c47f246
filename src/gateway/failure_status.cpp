// The table from failure to HTTP status. A new failure number gets its row
// here and nowhere else; a failure without a row is a 500.
#include "gateway/failure_status.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace chat::gateway {
namespace {

constexpr ResponseStatus kBadRequest{400, u"Bad Request"};
constexpr ResponseStatus kForbidden{403, u"Forbidden"};
constexpr ResponseStatus kNotFound{404, u"Not Found"};
constexpr ResponseStatus kConflict{409, u"Conflict"};
constexpr ResponseStatus kContentTooLarge{413, u"Content Too Large"};
constexpr ResponseStatus kUnprocessableContent{422, u"Unprocessable Content"};
// Retry-After comes from the failure: how long its rule still holds.
constexpr ResponseStatus kTooManyRequests{429, u"Too Many Requests"};
constexpr ResponseStatus kInternalServerError{500, u"Internal Server Error"};
// A balancer may send the visitor to another host, and try this one again.
constexpr ResponseStatus kServiceUnavailable{503, u"Service Unavailable", kRetryAfterSeconds};

// The bits of a Number that a row compares.
constexpr std::int32_t kWholeNumber = ~0;
// SQLite's primary result code is the low byte of its extended codes
// (SQLITE_BUSY 5 and SQLITE_BUSY_SNAPSHOT 517 alike).
constexpr std::int32_t kSqlitePrimaryCode = 0xFF;
// PostgreSQL packs a SQLSTATE six bits a character, the first lowest, so the
// class (its first two characters) is the low twelve bits.
constexpr std::int32_t kSqlStateClass = 0xFFF;

// The number of SQLSTATE `code` (or of its class, given two characters), in
// PostgreSQL's packing.
constexpr std::int32_t SqlState(std::string_view code) {
  std::int32_t number = 0;
  for (std::size_t i = 0; i < code.size(); ++i) number += ((code[i] - '0') & 0x3F) << (6 * i);
  return number;
}
static_assert(SqlState("42P01") == 16908420);

struct FailureStatusRow {
  platform::FailureSource source;
  // The row matches a failure of `source` whose Number, with only the bits
  // of `mask` kept, is `number`.
  std::int32_t number;
  std::int32_t mask;
  ResponseStatus status;
};

constexpr FailureStatusRow kFailureStatuses[] = {
    // The request itself cannot be read.
    {platform::FailureSource::kProgram, platform::kInvalidArgument, kWholeNumber, kBadRequest},
    {platform::FailureSource::kProgram, platform::kOverflow, kWholeNumber, kBadRequest},
    {platform::FailureSource::kProgram, platform::kSubscriptOutOfRange, kWholeNumber, kBadRequest},
    {platform::FailureSource::kProgram, platform::kTypeMismatch, kWholeNumber, kBadRequest},
    {platform::FailureSource::kProgram, platform::kInputPastEnd, kWholeNumber, kBadRequest},
    {platform::FailureSource::kProgram, platform::kRequestTooLarge, kWholeNumber, kContentTooLarge},
    // The message store's "no current record": a paging value that names no
    // message.
    {platform::FailureSource::kProgram, 3021, kWholeNumber, kNotFound},
    // A posting that a posting rule refused: nothing was stored.
    {platform::FailureSource::kProgram, platform::kRefusedInterval, kWholeNumber, kTooManyRequests},
    {platform::FailureSource::kProgram, platform::kRefusedBoardBusy, kWholeNumber, kTooManyRequests},
    {platform::FailureSource::kProgram, platform::kRefusedDuplicate, kWholeNumber, kConflict},
    {platform::FailureSource::kProgram, platform::kRefusedCrossSite, kWholeNumber, kForbidden},
    {platform::FailureSource::kProgram, platform::kRefusedDeniedWord, kWholeNumber, kForbidden},
    {platform::FailureSource::kProgram, platform::kRefusedDeniedAddress, kWholeNumber, kForbidden},
    {platform::FailureSource::kProgram, platform::kRefusedTooLong, kWholeNumber, kContentTooLarge},
    {platform::FailureSource::kProgram, platform::kRefusedTooManyLinks, kWholeNumber, kUnprocessableContent},
    // The store is busy or locked past its wait: SQLITE_BUSY, SQLITE_LOCKED.
    {platform::FailureSource::kSqlite, 5, kSqlitePrimaryCode, kServiceUnavailable},
    {platform::FailureSource::kSqlite, 6, kSqlitePrimaryCode, kServiceUnavailable},
    // The database cannot be reached or did not answer in time: every
    // connection failure (the pooler's own refusals among them), too many
    // connections, a server shutting down or starting, a statement or lock
    // time-out.
    {platform::FailureSource::kPostgres, SqlState("08"), kSqlStateClass, kServiceUnavailable},
    {platform::FailureSource::kPostgres, SqlState("53300"), kWholeNumber, kServiceUnavailable},
    {platform::FailureSource::kPostgres, SqlState("57P01"), kWholeNumber, kServiceUnavailable},
    {platform::FailureSource::kPostgres, SqlState("57P02"), kWholeNumber, kServiceUnavailable},
    {platform::FailureSource::kPostgres, SqlState("57P03"), kWholeNumber, kServiceUnavailable},
    {platform::FailureSource::kPostgres, SqlState("57014"), kWholeNumber, kServiceUnavailable},
    {platform::FailureSource::kPostgres, SqlState("55P03"), kWholeNumber, kServiceUnavailable},
};

}  // namespace

ResponseStatus FailureStatus(const platform::RequestFailure& failure) {
  for (const FailureStatusRow& row : kFailureStatuses) {
    if (row.source != failure.Source || (failure.Number & row.mask) != row.number) continue;
    ResponseStatus status = row.status;
    // A failure that knows when its condition passes says so itself.
    if (failure.RetryAfterSeconds > 0)
      status.RetryAfterSeconds = static_cast<int>(
          std::min<std::int64_t>(failure.RetryAfterSeconds, std::numeric_limits<int>::max()));
    return status;
  }
  return kInternalServerError;
}

}  // namespace chat::gateway
