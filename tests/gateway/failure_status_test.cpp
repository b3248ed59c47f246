// The status table, fed with the numbers as each source really gives them:
// SQLite's own result codes, PostgreSQL's SQLSTATEs as the store packs them.
#include "gateway/failure_status.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/request_failure.h"
#include "store/message_store.h"
#include "store/postgres/postgres_failure.h"

namespace chat::gateway {
namespace {

TEST(FailureStatus, EachFailureByItsSourceAndNumber) {
  using platform::FailureSource;
  using store::SqlStateNumber;
  const struct {
    FailureSource source;
    std::int32_t number;
    int code;
    // The failure's own RetryAfterSeconds.
    std::int64_t retry_after = 0;
  } cases[] = {
      {FailureSource::kProgram, platform::kInvalidArgument, 400},
      {FailureSource::kProgram, platform::kOverflow, 400},
      {FailureSource::kProgram, platform::kSubscriptOutOfRange, 400},
      {FailureSource::kProgram, platform::kTypeMismatch, 400},
      {FailureSource::kProgram, platform::kInputPastEnd, 400},
      {FailureSource::kProgram, platform::kRequestTooLarge, 413},
      {FailureSource::kProgram, store::kNoCurrentRecord, 404},
      {FailureSource::kProgram, store::kItemNotFound, 500},
      {FailureSource::kProgram, platform::kOutOfMemory, 500},
      {FailureSource::kProgram, platform::kInternalError, 500},
      // The posting rules' refusals; a refusal for coming too soon says when
      // to come back.
      {FailureSource::kProgram, platform::kRefusedInterval, 429, 7},
      {FailureSource::kProgram, platform::kRefusedBoardBusy, 429, 59},
      {FailureSource::kProgram, platform::kRefusedDuplicate, 409},
      {FailureSource::kProgram, platform::kRefusedCrossSite, 403},
      {FailureSource::kProgram, platform::kRefusedDeniedWord, 403},
      {FailureSource::kProgram, platform::kRefusedDeniedAddress, 403},
      {FailureSource::kProgram, platform::kRefusedTooLong, 413},
      {FailureSource::kProgram, platform::kRefusedTooManyLinks, 422},
      {FailureSource::kSqlite, platform::kRefusedInterval, 500},
      // SQLite's numbers overlap the program's: the source decides.
      {FailureSource::kSqlite, SQLITE_BUSY, 503},
      {FailureSource::kSqlite, SQLITE_LOCKED, 503},
      {FailureSource::kSqlite, SQLITE_BUSY_SNAPSHOT, 503},
      {FailureSource::kSqlite, SQLITE_BUSY_RECOVERY, 503},
      {FailureSource::kSqlite, SQLITE_LOCKED_SHAREDCACHE, 503},
      {FailureSource::kSqlite, SQLITE_INTERRUPT, 500},
      {FailureSource::kSqlite, SQLITE_FULL, 500},
      {FailureSource::kSqlite, SQLITE_CANTOPEN, 500},
      {FailureSource::kSqlite, SQLITE_NOTADB, 500},
      {FailureSource::kSqlite, SQLITE_IOERR_WRITE, 500},
      {FailureSource::kSqlite, SQLITE_READONLY, 500},
      {FailureSource::kPostgres, SqlStateNumber("08001"), 503},
      {FailureSource::kPostgres, SqlStateNumber("08006"), 503},
      {FailureSource::kPostgres, SqlStateNumber("08P01"), 503},
      {FailureSource::kPostgres, SqlStateNumber("57014"), 503},
      {FailureSource::kPostgres, SqlStateNumber("57P01"), 503},
      {FailureSource::kPostgres, SqlStateNumber("57P03"), 503},
      {FailureSource::kPostgres, SqlStateNumber("53300"), 503},
      {FailureSource::kPostgres, SqlStateNumber("55P03"), 503},
      {FailureSource::kPostgres, SqlStateNumber("42P01"), 500},
      {FailureSource::kPostgres, SqlStateNumber("22021"), 500},
      {FailureSource::kPostgres, SqlStateNumber("53100"), 500},
      // PostgreSQL's "54000" packs to SQLite's SQLITE_BUSY_RECOVERY.
      {FailureSource::kPostgres, SqlStateNumber("54000"), 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.source)) + " " + std::to_string(c.number));
    const ResponseStatus status = FailureStatus(platform::RequestFailure(c.number, u"", c.source, c.retry_after));
    EXPECT_EQ(status.Code, c.code);
    // Only a condition that passes asks the client to come back: after the
    // store's wait, or when the refusal's own rule lets it.
    EXPECT_EQ(status.RetryAfterSeconds, c.retry_after > 0 ? c.retry_after : c.code == 503 ? kRetryAfterSeconds : 0);
  }
}

}  // namespace
}  // namespace chat::gateway
