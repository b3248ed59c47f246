// RunRequest, CaptureEnvironment and the request's one failure handler.
#include "gateway/request_lifecycle.h"

#include <unistd.h>

#include <new>
#include <string>

#include "gateway/error_page.h"
#include "gateway/form_input.h"
#include "gateway/gateway_state.h"
#include "gateway/number_conversion.h"
#include "gateway/request_failure.h"
#include "platform/code_page_932.h"
#include "platform/request_variables.h"
#include "platform/standard_handles.h"
#include "settings/deployment_settings.h"

namespace chat::gateway {
namespace {

// Failures that do not come from a check of the program or the store.
constexpr std::int32_t kOutOfMemory = 7;
constexpr std::int32_t kInternalError = 51;

std::u16string CaptureVariable(const char* name) {
  const char* value = platform::GetRequestVariable(name);
  // Values arrive in the system code page, as the rest of the request does.
  return value == nullptr ? std::u16string() : platform::DecodeCodePage932(value);
}

// The number as the error page shows it: a leading blank for 0 and above.
std::u16string NumberText(std::int32_t number) {
  const std::string digits = std::to_string(number);
  std::u16string text(digits.begin(), digits.end());
  return number >= 0 ? u" " + text : text;
}

void ReportFailure(std::int32_t number, const std::u16string& description) {
  Gateway.ErrorMessage = description + u" Error Number = " + NumberText(number);
  WriteErrorPage();
}

}  // namespace

void CaptureEnvironment() {
  GatewayState& g = Gateway;
  g.StdInput = platform::GetStdHandle(platform::kStdInputHandle);
  g.StdOutput = platform::GetStdHandle(platform::kStdOutputHandle);
  g.WebmasterAddress = settings::kWebmasterAddress;
  g.HTTP_ACCEPT = CaptureVariable("HTTP_ACCEPT");
  g.AUTH_TYPE = CaptureVariable("AUTH_TYPE");
  g.CONTENT_LENGTH = CaptureVariable("CONTENT_LENGTH");
  g.CONTENT_TYPE = CaptureVariable("CONTENT_TYPE");
  g.HTTP_COOKIE = CaptureVariable("HTTP_COOKIE");
  g.GATEWAY_INTERFACE = CaptureVariable("GATEWAY_INTERFACE");
  g.PATH_INFO = CaptureVariable("PATH_INFO");
  g.PATH_TRANSLATED = CaptureVariable("PATH_TRANSLATED");
  g.QUERY_STRING = CaptureVariable("QUERY_STRING");
  g.HTTP_REFERER = CaptureVariable("HTTP_REFERER");
  g.REMOTE_ADDR = CaptureVariable("REMOTE_ADDR");
  g.REMOTE_HOST = CaptureVariable("REMOTE_HOST");
  g.REMOTE_IDENT = CaptureVariable("REMOTE_IDENT");
  g.REMOTE_USER = CaptureVariable("REMOTE_USER");
  g.REQUEST_METHOD = CaptureVariable("REQUEST_METHOD");
  g.SCRIPT_NAME = CaptureVariable("SCRIPT_NAME");
  g.SERVER_SOFTWARE = CaptureVariable("SERVER_SOFTWARE");
  g.SERVER_NAME = CaptureVariable("SERVER_NAME");
  g.SERVER_PORT = CaptureVariable("SERVER_PORT");
  g.SERVER_PROTOCOL = CaptureVariable("SERVER_PROTOCOL");
  g.HTTP_USER_AGENT = CaptureVariable("HTTP_USER_AGENT");
  g.ContentLength = NumberToInteger(TextToNumber(g.CONTENT_LENGTH), 32);
  g.FormFields.Reset();
}

void ServeRequest(RequestHandler handle) {
  Gateway = GatewayState{};
  try {
    CaptureEnvironment();
    ReadFormData();
    handle();
  } catch (const RequestFailure& failure) {
    ReportFailure(failure.Number, failure.Description);
  } catch (const std::bad_alloc&) {
    ReportFailure(kOutOfMemory, u"Out of memory");
  } catch (const std::exception&) {
    ReportFailure(kInternalError, u"Internal error");
  }
}

void RunRequest(RequestHandler handle) {
  platform::ReserveStandardDescriptors();
  ServeRequest(handle);
  // Nothing is buffered in the program, so the process can end at once.
  _exit(0);
}

}  // namespace chat::gateway
