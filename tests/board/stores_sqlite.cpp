// The test programs that run the store-independent suites on SQLite alone,
// through chat.cgi and chat.fcgi; postgres_tests runs them on PostgreSQL.
#include "support/board_install.h"

namespace chat::testing {

std::vector<BoardSetup> SetupsUnderTest() { return {{&SqliteStore(), Program::kCgi}, {&SqliteStore(), Program::kFcgi}}; }

}  // namespace chat::testing
