// The deployment's connection string decides the backend.
#include "store/open_store.h"

#include <string>

#include "store/configured_store.h"
#include "store/postgres/postgres_store.h"
#include "store/sqlite/sqlite_store.h"

namespace chat::store {

std::unique_ptr<StoreSession> OpenStoreSession(std::string_view connection_string) {
  // The deployment chooses the backend; no request can reach this choice.
  if (IsPostgresConnectionString(connection_string)) return OpenPostgresSession(std::string(connection_string));
  return OpenSqliteSession(std::string(connection_string));
}

}  // namespace chat::store
