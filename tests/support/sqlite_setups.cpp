// What the test programs on SQLite alone run the store-independent suites
// on: the SQLite store, through chat.cgi and chat.fcgi for the board's;
// postgres_tests runs them on PostgreSQL.
#include "support/board_install.h"

namespace chat::testing {

std::vector<BoardSetup> SetupsUnderTest() { return {{&SqliteStore(), Program::kCgi}, {&SqliteStore(), Program::kFcgi}}; }

std::vector<const StoreKind*> StoresUnderTest() { return {&SqliteStore()}; }

}  // namespace chat::testing
