// Request variables looked up in an installed block of "NAME=value" entries.
#include "platform/request_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace chat::platform {
namespace {

class InstalledBlock : public ::testing::Test {
 protected:
  void TearDown() override { SetRequestVariables(nullptr); }
};

TEST_F(InstalledBlock, FindsOnlyTheWholeName) {
  const char* const block[] = {"HTTP_ACCEPT_LANGUAGE=ja", "HTTP_ACCEPT=text/html", "REMOTE=host",
                               "CONTENT_TYPE=",           "QUERY_STRING=a=b",      "QUERY_STRING=second",
                               nullptr};
  SetRequestVariables(block);
  struct Case {
    const char* name;
    const char* value;  // null: not set
  };
  const Case cases[] = {
      {"HTTP_ACCEPT", "text/html"},      // an entry whose name it begins is passed over
      {"HTTP_ACCEPT_LANGUAGE", "ja"},
      {"REMOTE_ADDR", nullptr},          // an entry named by a part of it does not match
      {"HTTP", nullptr},
      {"CONTENT_TYPE", ""},              // set, and empty
      {"QUERY_STRING", "a=b"},           // the first entry of a name; '=' in the value kept
      {"SCRIPT_NAME", nullptr},
  };
  for (const Case& c : cases) {
    const char* value = GetRequestVariable(c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.name;
    } else {
      ASSERT_NE(value, nullptr) << c.name;
      EXPECT_EQ(std::string(value), c.value) << c.name;
    }
  }
}

TEST_F(InstalledBlock, NoneInstalledReadsTheEnvironment) {
  ::setenv("CHAT_TEST_REQUEST_VARIABLE", "from the environment", 1);
  const char* const block[] = {"CHAT_TEST_REQUEST_VARIABLE=from the block", nullptr};
  SetRequestVariables(block);
  EXPECT_EQ(std::string(GetRequestVariable("CHAT_TEST_REQUEST_VARIABLE")), "from the block");
  SetRequestVariables(nullptr);
  EXPECT_EQ(std::string(GetRequestVariable("CHAT_TEST_REQUEST_VARIABLE")), "from the environment");
  ::unsetenv("CHAT_TEST_REQUEST_VARIABLE");
}

}  // namespace
}  // namespace chat::platform
