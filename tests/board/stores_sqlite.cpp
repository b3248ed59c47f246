// The test programs that run the store-independent suites on SQLite alone;
// postgres_tests runs them on PostgreSQL.
#include "support/board_install.h"

namespace chat::testing {

std::vector<const StoreKind*> StoresUnderTest() { return {&SqliteStore()}; }

}  // namespace chat::testing
