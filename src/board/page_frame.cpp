// The frame of the board page around the message section.
#include "board/page_frame.h"

#include <string>

#include "board/message_list.h"
#include "gateway/gateway_state.h"
#include "gateway/markup_escaping.h"
#include "gateway/response_output.h"
#include "settings/deployment_settings.h"

namespace chat::board {
namespace {

// The program's name and version, the title of the page and the start of its
// credit line, and the board's name in the heading.
constexpr char16_t kProgramName[] = u"Quarlen Velmiro Ver 0.9";
constexpr char16_t kBoardName[] = u"Quarlix CHAT";

}  // namespace

using gateway::WriteLine;

void RenderBoard() {
  gateway::WritePageHead(kProgramName);
  WriteLine(u"<body link=#000000 vlink=#00FF00>");
  WriteLine(std::u16string(u"<center><H2>") + kBoardName + u"</H2></center><P><HR>");
  WriteLine(u"<form ACTION=" + gateway::EscapeUnquotedAttributeValue(gateway::Gateway.SCRIPT_NAME) +
            u" METHOD=POST>");
  WriteLine(u"名前： <input name=name maxlength=40 size=40>　");
  WriteLine(u"メールアドレス：<input name=address maxlength=40 size=40><P><P>");
  WriteLine(
      u"発言:（すべての項目が正しく入力されていないと書きこめません）<P>　<textarea rows=10 name=kakikomi "
      u"cols=66></textarea>");
  WriteLine(u"　　　<input type=submit value=発言する Name = B1 >");
  // The posting form stays open: the message section's navigation form
  // starts inside it, and its "</form>" is the page's only one (what that
  // means for posting: HandleBoardRequest).
  std::unique_ptr<store::StoreView> view = WriteMessageSection();
  WriteLine(std::u16string(u"<P><HR><SMALL>") + kProgramName + u" by <A HREF=mailto:" + settings::kAuthorAddress +
            u">" + settings::kAuthorName + u"</A></SMALL>");
  gateway::WritePageTail();
  view->records.Close();
  view->connection.Close();
}

}  // namespace chat::board
