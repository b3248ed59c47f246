// The internal-error page.
#include "gateway/error_page.h"

#include <string>

#include "gateway/gateway_state.h"
#include "gateway/response_output.h"
#include "platform/standard_handles.h"

namespace chat::gateway {
namespace {

// A step of the error page that fails costs that step and nothing else: the
// page comes out with that part missing, and the writer itself never fails.
template <typename Step>
void RunSkippingFailure(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void WriteErrorPage(const ResponseStatus& status) {
  const GatewayState& g = Gateway;
  RunSkippingFailure([&] { platform::RewindHandle(g.StdOutput); });
  RunSkippingFailure([&] { WritePageHead(u"内部エラー", status); });
  RunSkippingFailure([&] { WriteLine(u"<H1>" + EscapeAngleBrackets(g.SCRIPT_NAME) + u"のエラー</H1><hr>"); });
  RunSkippingFailure([&] { WriteLine(u"次に示したような内部エラーが発生しました。"); });
  RunSkippingFailure([&] { WriteLine(u"<PRE>" + EscapeAngleBrackets(g.ErrorMessage) + u"</PRE><hr>"); });
  RunSkippingFailure([&] { WriteLine(u"上記エラーメッセージとエラーコードを記録して下さい。<br>"); });
  RunSkippingFailure([&] { WriteLine(u"エラー発生時にどのような操作を行ったのか記録して下さい。<br>"); });
  RunSkippingFailure(
      [&] { WriteLine(u"フォームや検索ボックスにどのようなデーターを入力したのか記録して下さい。<br>"); });
  RunSkippingFailure([&] { WriteLine(u"以上の記録はエラー発生の解析と修正に役立ちます。<br>"); });
  RunSkippingFailure([&] { WriteLine(u"それからこのサーバーの管理者に連絡して下さい。<hr>"); });
  RunSkippingFailure([&] { WriteLine(u"<A HREF=\"mailto:" + g.WebmasterAddress + u"\">"); });
  RunSkippingFailure([&] { WriteLine(u"<ADDRESS>&lt;" + g.WebmasterAddress + u"&gt;</ADDRESS></A>"); });
  RunSkippingFailure([&] { WritePageTail(); });
  RunSkippingFailure([&] { platform::TruncateHandleAtPosition(g.StdOutput); });
}

}  // namespace chat::gateway
