// The PostgreSQL store's session: the board's cursor reads and postings and
// the operator's operations, as statements on one connection.
#pragma once

#include <memory>

#include "store/postgres/postgres_connection.h"
#include "store/store_session.h"

namespace chat::store::postgres {

// A session on `connection`, which it hands to ReleaseConnection when it
// ends.
std::unique_ptr<StoreSession> NewPostgresSession(std::unique_ptr<PostgresConnection> connection);

}  // namespace chat::store::postgres
