// Posting a message.
#include "board/posting.h"

#include <cstdint>

#include "board/configured_store.h"
#include "board/message_store.h"
#include "board/page_frame.h"
#include "gateway/form_input.h"
#include "gateway/number_conversion.h"
#include "gateway/request_failure.h"
#include "platform/local_clock.h"

namespace chat::board {
namespace {

void FillColours(ColourTable& colours) {
  colours[1] = u"#000000";
  colours[2] = u"#ffff00";
  colours[3] = u"#ff0000";
  colours[4] = u"#00ff00";
  colours[5] = u"#0000ff";
  colours[6] = u"#ff00ff";
  colours[7] = u"#00ffff";
  colours[8] = u"#ffffff";
}

// The message text, wrapped in the colour that "color" selects.
std::u16string ColouredText(const ColourTable& colours) {
  const std::int32_t index = gateway::NumberToInteger(gateway::TextToNumber(gateway::FieldValue(u"color")), 16);
  std::u16string text = gateway::FieldValue(u"kakikomi");
  if (index < 1) return text;
  if (index >= static_cast<std::int32_t>(colours.size())) gateway::RaiseFailure(gateway::kSubscriptOutOfRange);
  return u"<FONT COLOR=" + colours[static_cast<std::size_t>(index)] + u">" + text + u"</FONT>";
}

void StorePosting(const ColourTable& colours) {
  Connection connection;
  connection.Open(MessageStoreConnectionString(), u"", u"", adConnectUnspecified);
  Recordset records;
  records.Open(u"CHAT", connection, adOpenKeyset, adLockOptimistic, adCmdTable);
  records.AddNew();
  records.SetCollect(u"Name", gateway::FieldValue(u"name"));
  records.SetCollect(u"address", gateway::FieldValue(u"address"));
  records.SetCollect(u"kakikomi", ColouredText(colours));
  records.SetCollect(u"Time", platform::LocalNow());
  records.Update();
  records.Close();
  connection.Close();
}

}  // namespace

void HandleBoardRequest() {
  ColourTable MessageColours;
  FillColours(MessageColours);
  const bool has_name = !gateway::FieldValue(u"name").empty();
  const bool has_address = !gateway::FieldValue(u"address").empty();
  const bool has_text = !gateway::FieldValue(u"kakikomi").empty();
  if (has_name && has_address && has_text) StorePosting(MessageColours);
  RenderBoard();
}

}  // namespace chat::board
