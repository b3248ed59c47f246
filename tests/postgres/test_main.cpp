// The PostgreSQL tests' entry: one server for the whole run (behind
// pgbouncer when CHAT_TEST_POOLER=pgbouncer), started before the first test
// and stopped after the last, on failure too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "postgres_server.h"

namespace {

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    chat::testing::StartTestServer();
    if (chat::testing::TestServer().pooled()) std::printf("The board connects through pgbouncer.\n");
    // The tests that open the store in this process find the password as
    // chat.cgi does.
    for (const auto& [name, value] : chat::testing::TestServer().ClientEnvironment())
      setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override { chat::testing::TestServer().Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
  const int result = RUN_ALL_TESTS();
  // Also after a failure that skipped TearDown (a fatal failure in SetUp).
  chat::testing::TestServer().Stop();
  return result;
}
