// Opening the message store that a connection string names, whichever
// backend holds it.
#pragma once

#include <memory>
#include <string_view>

#include "store/store_session.h"

namespace chat::store {

// Opens the store that `connection_string` names: a PostgreSQL
// connection URI ("postgresql://" or "postgres://"), else the path of an
// existing SQLite file, which is never created.
std::unique_ptr<StoreSession> OpenStoreSession(std::string_view connection_string);

}  // namespace chat::store
