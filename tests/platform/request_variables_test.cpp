// Request variables looked up in an installed block of "NAME=value" entries.
#include "platform/request_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace chat::platform {
namespace {

class InstalledBlock : public ::testing::Test {
 protected:
  void TearDown() override { SetRequestVariables(nullptr); }
};

TEST_F(InstalledBlock, FindsOnlyTheWholeName) {
  const char* const block[] = {"HTTP_ACCEPT_LANGUAGE=ja", "HTTP_ACCEPT=text/html", "REMOTE=host",
                               "CONTENT_TYPE=",           "QUERY_STRING=a=b",      "QUERY_STRING=second",
                               "PATH_INFO",               nullptr};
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
      {"PATH_INFO", nullptr},            // an entry without '=' names nothing
      {"QUERY_STRING", "a=b"},           // a name asked twice in one list
  };
  // Each name alone, then all of them in one list.
  std::vector<const char*> names;
  for (const Case& c : cases) names.push_back(c.name);
  const RequestVariableNames list(names);
  std::vector<const char*> values(names.size(), "not looked up");
  GetRequestVariables(list, values);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (const char* value : {GetRequestVariable(c.name), values[i]}) {
      if (c.value == nullptr) {
        EXPECT_EQ(value, nullptr) << c.name;
      } else {
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(std::string(value), c.value) << c.name;
      }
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
  const char* const names[] = {"CHAT_TEST_REQUEST_VARIABLE", "CHAT_TEST_UNSET_VARIABLE"};
  const char* values[2] = {};
  GetRequestVariables(RequestVariableNames(names), values);
  EXPECT_EQ(std::string(values[0]), "from the environment");
  EXPECT_EQ(values[1], nullptr);
  ::unsetenv("CHAT_TEST_REQUEST_VARIABLE");
}

}  // namespace
}  // namespace chat::platform
