// Message list and stateless paging.
#include "board/message_list.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "gateway/form_input.h"
#include "gateway/gateway_state.h"
#include "gateway/markup_escaping.h"
#include "gateway/number_conversion.h"
#include "gateway/response_output.h"
#include "platform/decimal_text.h"
#include "store/configured_store.h"

namespace chat::board {
namespace {

constexpr int kMessagesPerPage = 10;
constexpr int kForwardSteps = 20;

using gateway::WriteLine;
using platform::DecimalText;

// An id in a heading: at least four digits, with leading zeros.
std::u16string HeadingIdText(std::int64_t id) {
  std::u16string text = DecimalText(id);
  if (id >= 0 && text.size() < 4) text.insert(0, 4 - text.size(), u'0');
  return text;
}

// The texts one after another, made at their whole length at once (not
// grown piece by piece as a chain of + would grow it).
std::u16string Joined(std::initializer_list<std::u16string_view> parts) {
  std::size_t size = 0;
  for (std::u16string_view part : parts) size += part.size();
  std::u16string text;
  text.reserve(size);
  for (std::u16string_view part : parts) text += part;
  return text;
}

std::int64_t CurrentId(store::Recordset& records) { return std::get<std::int64_t>(records.Fields(u"id")); }

void WriteMessage(store::Recordset& records) {
  const std::int64_t id = CurrentId(records);
  const std::u16string address = store::FieldDataToText(records.Fields(u"address"));
  const std::u16string name = store::FieldDataToText(records.Fields(u"Name"));
  const std::u16string time = store::FieldDataToText(records.Fields(u"Time"));
  WriteLine(Joined({u"<HR><SMALL>NO.", HeadingIdText(id), u"　　<A HREF=mailto:",
                    gateway::EscapeUnquotedAttributeValue(address), u">", gateway::EscapeAngleBrackets(name),
                    u"</A>　　", time, u"<P><P></SMALL>"}));
  WriteLine(gateway::BreakLines(gateway::EscapeAngleBrackets(store::FieldDataToText(records.Fields(u"kakikomi")))));
}

}  // namespace

std::optional<double> RequestedPageStart() {
  if (!gateway::FieldValue(u"B3").empty()) return gateway::TextToNumber(gateway::FieldValue(u"previous"));
  if (!gateway::FieldValue(u"B2").empty()) return gateway::TextToNumber(gateway::FieldValue(u"next"));
  return std::nullopt;
}

std::unique_ptr<store::StoreView> WriteMessageSection() {
  const std::optional<double> start = RequestedPageStart();
  auto view = std::make_unique<store::StoreView>();
  view->connection.Open(store::MessageStoreConnectionString(), u"", u"", store::adConnectUnspecified);
  store::Recordset& records = view->records;
  records.PlanPage(start);
  records.Open(u"CHAT", view->connection, store::adOpenStatic, store::adLockReadOnly, store::adCmdTable);
  if (records.IsEOF()) return view;

  // Positioning: the page starts at the record whose "id" the pressed
  // button carries; a value that matches no record leaves the view at EOF,
  // and the first read below fails for want of a current record.
  if (start) {
    records.Find(u"id", *start);
  } else {
    records.MoveLast();
  }

  for (int count = 1; !records.IsBOF() && count <= kMessagesPerPage; ++count) {
    WriteMessage(records);
    records.MovePrevious();
  }

  const std::u16string script = gateway::EscapeUnquotedAttributeValue(gateway::Gateway.SCRIPT_NAME);
  WriteLine(u"<P><HR><form method=POST action=" + script + u">");
  if (!records.IsBOF()) {
    const std::u16string older = DecimalText(CurrentId(records));
    WriteLine(older + u"<input type=hidden name=previous value=" + older + u">");
    WriteLine(u"<input type=submit value=次の発言を読む name=B3 tabindex=1>");
  }
  for (int steps = 1; !records.IsEOF() && steps <= kForwardSteps; ++steps) records.MoveNext();
  if (records.IsEOF()) records.MovePrevious();
  const std::u16string newer = DecimalText(CurrentId(records));
  WriteLine(newer + u"<input type=hidden name=next value=" + newer + u">");
  WriteLine(u"<input type=submit value=前の発言を読む name=B2 tabindex=2>");
  WriteLine(u"</form>");
  return view;
}

}  // namespace chat::board
