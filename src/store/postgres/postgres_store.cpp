// Opening a PostgreSQL store, and making its table.
#include "store/postgres/postgres_store.h"

#include "store/postgres/postgres_connection.h"
#include "store/postgres/postgres_posting_rules.h"
#include "store/postgres/postgres_session.h"

namespace chat::store {

// The session hands the taken connection to ReleaseConnection when it ends.
std::unique_ptr<StoreSession> OpenPostgresSession(const std::string& url) {
  return postgres::NewPostgresSession(postgres::TakeConnection(url));
}

std::string CreatePostgresTable(const std::string& url) {
  const std::unique_ptr<postgres::PostgresConnection> connection = postgres::PostgresConnection::Connect(url);
  // A connection of its own, held only for this call; the table chat comes first, since
  // MakeRulesTables needs it to exist.
  connection->Simple(kPostgresSchema, PGRES_COMMAND_OK);
  postgres::MakeRulesTables(*connection);
  return "the store in " + connection->DatabaseAndHost();
}

}  // namespace chat::store
