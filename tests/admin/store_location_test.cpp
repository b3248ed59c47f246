// Store names in error messages never carry a password.
#include "store_location.h"

#include <gtest/gtest.h>

#include "store/configured_store.h"

namespace chat::admin {
namespace {

TEST(StoreLocation, MasksPasswords) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"postgresql://chat:s3cret@db.example/chat", "postgresql://chat:***@db.example/chat"},
      {"postgres://chat:p@ss:w@rd@127.0.0.1:5432/chat", "postgres://chat:***@127.0.0.1:5432/chat"},
      {"postgresql://chat@localhost/chat", "postgresql://chat@localhost/chat"},
      {"postgresql://localhost/chat?user=chat&password=s3cret&sslmode=require",
       "postgresql://localhost/chat?user=chat&password=***&sslmode=require"},
      {"postgresql://u:a@h/db?password=b", "postgresql://u:***@h/db?password=***"},
      {"postgresql:///chat?host=/run/postgresql", "postgresql:///chat?host=/run/postgresql"},
      {"/srv/chat/chat.db", "/srv/chat/chat.db"},
      {"/srv/u:p@x/chat.db", "/srv/u:p@x/chat.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.given), c.shown) << c.given;
  EXPECT_TRUE(store::IsPostgresConnectionString("postgres://h/db"));
  EXPECT_FALSE(store::IsPostgresConnectionString("/srv/postgresql://x"));
}

}  // namespace
}  // namespace chat::admin
