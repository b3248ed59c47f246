// The log line's quoting: whatever the texts from outside hold, one line.
#include "gateway/failure_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "gateway/gateway_state.h"
#include "platform/request_failure.h"
#include "platform/standard_handles.h"

namespace chat::gateway {
namespace {

// The line LogFailure writes for a failure with `description` while
// SCRIPT_NAME is `script`, from the program's name on to the end.
std::string LoggedLine(const std::u16string& script, const std::u16string& description) {
  FILE* file = std::tmpfile();
  Gateway = GatewayState{};
  Gateway.REQUEST_METHOD = u"GET";
  Gateway.SCRIPT_NAME = script;
  Gateway.REMOTE_ADDR = u"2001:db8::1";
  platform::SetStdHandle(platform::kStdErrorHandle, fileno(file));
  LogFailure(platform::RequestFailure(platform::kInternalError, description), ResponseStatus{500, u"Internal Server Error"});
  platform::SetStdHandle(platform::kStdErrorHandle, STDERR_FILENO);
  std::string text(static_cast<std::size_t>(lseek(fileno(file), 0, SEEK_END)), '\0');
  pread(fileno(file), text.data(), text.size(), 0);
  std::fclose(file);
  return text.substr(text.find(':'));
}

TEST(FailureLog, OutsideTextsAreQuotedOnOneLine) {
  const std::string prefix = ": failure=51 source=program status=500 method=\"GET\" script=";
  const struct {
    std::u16string script;
    std::u16string description;
    std::string logged;
  } cases[] = {
      {u"/chat.cgi", u"Internal error", "\"/chat.cgi\" client=\"2001:db8::1\" description=\"Internal error\""},
      {u"/c\nx: failure=1", u"a\rb\tc", "\"/c\\u000Ax: failure=1\" client=\"2001:db8::1\" description=\"a\\u000Db\\u0009c\""},
      {u"/\"q\"\\", u"\u001b[2J\u007f\u0085", "\"/\\\"q\\\"\\\\\" client=\"2001:db8::1\" description=\"\\u001B[2J\\u007F\\u0085\""},
      // Line separators and the controls that reorder what follows.
      {u"/\u2028\u202e\u2066", u"x\u2029", "\"/\\u2028\\u202E\\u2066\" client=\"2001:db8::1\" description=\"x\\u2029\""},
      // Japanese stays readable, in UTF-8.
      {u"/掲示板", u"データベース", "\"/掲示板\" client=\"2001:db8::1\" description=\"データベース\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(LoggedLine(c.script, c.description), prefix + c.logged + "\n");
  }
}

TEST(FailureLog, ALongTextIsCut) {
  const std::string line = LoggedLine(u"/c", std::u16string(5000, u'x'));
  EXPECT_NE(line.find("description=\"" + std::string(kMaxLoggedTextUnits, 'x') + "\"...\n"), std::string::npos);
}

}  // namespace
}  // namespace chat::gateway
