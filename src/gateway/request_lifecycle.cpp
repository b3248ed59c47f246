// RunRequest, CaptureEnvironment and the request's one failure handler.
#include "gateway/request_lifecycle.h"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <new>
#include <string>

#include "gateway/error_page.h"
#include "gateway/failure_log.h"
#include "gateway/failure_status.h"
#include "gateway/form_input.h"
#include "gateway/gateway_state.h"
#include "gateway/number_conversion.h"
#include "gateway/response_output.h"
#include "platform/code_page_932.h"
#include "platform/decimal_text.h"
#include "platform/request_failure.h"
#include "platform/request_variables.h"
#include "platform/standard_handles.h"
#include "platform/write_signals.h"
#include "settings/deployment_settings.h"

namespace chat::gateway {
namespace {

// The variables CaptureEnvironment fills: the 21, then the rules' own.
constexpr std::size_t kCapturedCount = std::size(kCgiVariables) + std::size(kRuleVariables);

constexpr std::array<const CgiVariable*, kCapturedCount> kCaptured = [] {
  std::array<const CgiVariable*, kCapturedCount> captured{};
  std::size_t i = 0;
  for (const CgiVariable& variable : kCgiVariables) captured[i++] = &variable;
  for (const CgiVariable& variable : kRuleVariables) captured[i++] = &variable;
  return captured;
}();

constexpr std::array<const char*, kCapturedCount> kCapturedNameTexts = [] {
  std::array<const char*, kCapturedCount> names{};
  for (std::size_t i = 0; i < kCapturedCount; ++i) names[i] = kCaptured[i]->name;
  return names;
}();

constexpr platform::RequestVariableNames kCapturedNames(kCapturedNameTexts);

// The number as the error page shows it: a leading blank for 0 and above.
std::u16string NumberText(std::int32_t number) {
  std::u16string text = platform::DecimalText(number);
  return number >= 0 ? u" " + text : text;
}

// The one failure handler: the error page in place of whatever the request
// wrote, with the status the failure calls for, and its line in the log.
void ReportFailure(const platform::RequestFailure& failure) {
  const ResponseStatus status = FailureStatus(failure);
  Gateway.ErrorMessage = failure.Description + u" Error Number = " + NumberText(failure.Number);
  WriteErrorPage(status);
  LogFailure(failure, status);
}

}  // namespace

void CaptureEnvironment() {
  GatewayState& g = Gateway;
  g.StdInput = platform::GetStdHandle(platform::kStdInputHandle);
  // Standard output is held for the request and sent when it ends
  // (ServeRequest), so that the error page can take the place of a page
  // begun on any kind of output.
  g.StdOutput = HoldResponse();
  g.WebmasterAddress = settings::kWebmasterAddress;
  std::array<const char*, kCapturedCount> values;
  platform::GetRequestVariables(kCapturedNames, values);
  for (std::size_t i = 0; i < kCapturedCount; ++i) {
    std::u16string& field = g.*kCaptured[i]->field;
    // Values arrive in the system code page, as the rest of the request does.
    if (values[i] == nullptr) {
      field.clear();
    } else {
      field = platform::DecodeCodePage932(values[i]);
    }
  }
  // CONTENT_LENGTH is read as every number of a request is, by TextToNumber,
  // and rounded: "4 2" reads 42, "42abc" 42, "12.5" 12. Kept: web servers send
  // plain decimal digits, which read the same either way, and a length beyond
  // 32 bits still ends with failure 6.
  g.ContentLength = NumberToInteger(TextToNumber(g.CONTENT_LENGTH), 32);
  g.FormFields.Reset();
}

void ServeRequest(RequestHandler handle) {
  Gateway = GatewayState{};
  try {
    CaptureEnvironment();
    ReadFormData();
    handle();
  } catch (const platform::RequestFailure& failure) {
    ReportFailure(failure);
  } catch (const std::bad_alloc&) {
    ReportFailure(platform::RequestFailure(platform::kOutOfMemory, u"Out of memory"));
  } catch (const std::exception&) {
    ReportFailure(platform::RequestFailure(platform::kInternalError, u"Internal error"));
  }
  SendHeldResponse(platform::GetStdHandle(platform::kStdOutputHandle));
}

void RunRequest(RequestHandler handle) {
  platform::ReserveStandardDescriptors();
  platform::IgnoreWriteSignals();
  ServeRequest(handle);
  // The response has been written whole, so the process can end at once.
  _exit(0);
}

}  // namespace chat::gateway
