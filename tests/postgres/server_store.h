// Test support: the board's store in the database of the test program's own
// PostgreSQL server.
#pragma once

#include "support/board_install.h"

namespace chat::testing {

// The table "chat" in the database "chat" of TestServer(), made afresh with
// chat-admin init for each board.
const StoreKind& PostgresStore();

}  // namespace chat::testing
