// Posting a message.
#include "board/posting.h"

#include <cstdint>
#include <ctime>

#include "board/page_frame.h"
#include "board/posting_checks.h"
#include "gateway/form_input.h"
#include "gateway/gateway_state.h"
#include "gateway/number_conversion.h"
#include "platform/local_clock.h"
#include "platform/request_failure.h"
#include "platform/utf8.h"
#include "store/configured_store.h"
#include "store/message_store.h"

namespace chat::board {
namespace {

// Slots 1 to 8. Slots 9 and 10 are never filled, yet the bounds check admits
// their indexes: a "color" of 9 or 10 stores the wrapper with an empty colour,
// "<FONT COLOR=>". Kept: the message list shows every wrapper as text (it
// escapes "<" and ">"), so no colour ever shows and the empty one harms
// nothing, and such a posting stores what it always has.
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
  if (index >= static_cast<std::int32_t>(colours.size())) platform::RaiseFailure(platform::kSubscriptOutOfRange);
  return u"<FONT COLOR=" + colours[static_cast<std::size_t>(index)] + u">" + text + u"</FONT>";
}

// The posting rules' part in storing this posting: the rules are read and
// checked, and the posting kept for them, in the transaction that stores
// it (posting_checks.h).
store::PostingGuard RulesGuard(const PostingRequest& posting) {
  store::PostingGuard guard;
  guard.address = platform::Utf16ToUtf8(posting.remote_addr);
  guard.name = platform::Utf16ToUtf8(posting.name);
  guard.message = platform::Utf16ToUtf8(posting.message);
  guard.now = static_cast<std::int64_t>(std::time(nullptr));
  guard.check = [posting, now = guard.now](const store::PostingRules& rules, const store::RecentPostings& recent) {
    CheckPostingItself(rules, posting);
    CheckRecentPostings(rules, recent, now);
  };
  return guard;
}

void StorePosting(const ColourTable& colours) {
  const gateway::GatewayState& g = gateway::Gateway;
  const std::u16string name = gateway::FieldValue(u"name");
  const std::u16string address = gateway::FieldValue(u"address");
  const std::u16string message = gateway::FieldValue(u"kakikomi");
  const PostingRequest posting{name, address, message, g.REMOTE_ADDR, g.HTTP_SEC_FETCH_SITE, g.HTTP_ORIGIN,
                               g.HTTP_HOST};
  store::Connection connection;
  connection.Open(store::MessageStoreConnectionString(), u"", u"", store::adConnectUnspecified);
  store::Recordset records;
  records.Open(u"CHAT", connection, store::adOpenKeyset, store::adLockOptimistic, store::adCmdTable);
  records.AddNew();
  records.SetCollect(u"Name", gateway::FieldValue(u"name"));
  records.SetCollect(u"address", gateway::FieldValue(u"address"));
  records.SetCollect(u"kakikomi", ColouredText(colours));
  records.SetCollect(u"Time", platform::LocalNow());
  records.Update(RulesGuard(posting));
  records.Close();
  connection.Close();
}

}  // namespace

bool IsPosting() {
  // A complete posting is the three fields, wherever they come from: neither
  // the method nor the button is looked at, so a GET whose query string
  // carries them posts too. And since the posting form is never closed
  // (page_frame.cpp), a browser counts the navigation form's buttons as its
  // own: the older- or newer-page button pressed with the fields filled in
  // posts the message, then pages. Kept: whatever posts by query string goes
  // on working, and a form closed in its place would change the page.
  return !gateway::FieldValue(u"name").empty() && !gateway::FieldValue(u"address").empty() &&
         !gateway::FieldValue(u"kakikomi").empty();
}

void HandleBoardRequest() {
  ColourTable MessageColours;
  FillColours(MessageColours);
  if (IsPosting()) StorePosting(MessageColours);
  RenderBoard();
}

}  // namespace chat::board
