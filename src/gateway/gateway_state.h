// The gateway's one process-wide record: the CGI environment, the standard
// handles, the request body and its decoded form fields.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/standard_handles.h"

namespace chat::gateway {

// One decoded form field; both texts empty in a new slot.
struct FieldPair {
  std::u16string Name;
  std::u16string Value;
};

// The ordered slots of the request's form fields, numbered from 0; slot 0 is
// never filled. Slots that a parse does not reach stay empty; they are only
// counted, not stored, so a text of many "=" costs no memory per slot.
class FieldTable {
 public:
  // Discards every slot and leaves the one empty slot 0.
  void Reset();
  // Appends `count` empty slots; returns the number of the first of them.
  std::int64_t AppendEmptySlots(std::int64_t count);
  // Fills slot `slot`, which must be the highest-numbered slot filled so far.
  void Fill(std::int64_t slot, FieldPair pair);
  // The number of the last slot (0 when only slot 0 exists).
  std::int64_t LastSlot() const { return slot_count_ - 1; }
  // Calls visit(slot_pair) for slots 1 to LastSlot() in order, an empty pair
  // for each slot that was never filled.
  template <typename Visit>
  void VisitSlots(Visit&& visit) const;

 private:
  std::vector<std::pair<std::int64_t, FieldPair>> filled_;
  std::int64_t slot_count_ = 0;
};

struct GatewayState {
  // One field per CGI variable, named after it (kCgiVariables below gives
  // the capture order); empty when the variable is unset.
  std::u16string HTTP_ACCEPT;
  std::u16string AUTH_TYPE;
  std::u16string CONTENT_LENGTH;
  std::u16string CONTENT_TYPE;
  std::u16string HTTP_COOKIE;
  std::u16string GATEWAY_INTERFACE;
  std::u16string PATH_INFO;
  std::u16string PATH_TRANSLATED;
  std::u16string QUERY_STRING;
  std::u16string HTTP_REFERER;
  std::u16string REMOTE_ADDR;
  std::u16string REMOTE_HOST;
  std::u16string REMOTE_IDENT;
  std::u16string REMOTE_USER;
  std::u16string REQUEST_METHOD;
  std::u16string SCRIPT_NAME;
  std::u16string SERVER_SOFTWARE;
  std::u16string SERVER_NAME;
  std::u16string SERVER_PORT;
  std::u16string SERVER_PROTOCOL;
  std::u16string HTTP_USER_AGENT;
  // The request headers the posting rules read besides the 21 (kRuleVariables).
  std::u16string HTTP_SEC_FETCH_SITE;
  std::u16string HTTP_ORIGIN;
  std::u16string HTTP_HOST;

  std::int32_t ContentLength = 0;
  platform::SystemHandle StdInput = 0;
  platform::SystemHandle StdOutput = 0;
  std::u16string ErrorMessage;
  std::u16string WebmasterAddress;
  std::u16string BodyText;
  FieldTable FormFields;
};

// The process's one GatewayState, reached directly by every operation.
extern GatewayState Gateway;

// A CGI variable and the field of GatewayState that holds it.
struct CgiVariable {
  const char* name;
  std::u16string GatewayState::*field;
};

// The 21 CGI variables the gateway captures, in capture order.
inline constexpr CgiVariable kCgiVariables[] = {
    {"HTTP_ACCEPT", &GatewayState::HTTP_ACCEPT},
    {"AUTH_TYPE", &GatewayState::AUTH_TYPE},
    {"CONTENT_LENGTH", &GatewayState::CONTENT_LENGTH},
    {"CONTENT_TYPE", &GatewayState::CONTENT_TYPE},
    {"HTTP_COOKIE", &GatewayState::HTTP_COOKIE},
    {"GATEWAY_INTERFACE", &GatewayState::GATEWAY_INTERFACE},
    {"PATH_INFO", &GatewayState::PATH_INFO},
    {"PATH_TRANSLATED", &GatewayState::PATH_TRANSLATED},
    {"QUERY_STRING", &GatewayState::QUERY_STRING},
    {"HTTP_REFERER", &GatewayState::HTTP_REFERER},
    {"REMOTE_ADDR", &GatewayState::REMOTE_ADDR},
    {"REMOTE_HOST", &GatewayState::REMOTE_HOST},
    {"REMOTE_IDENT", &GatewayState::REMOTE_IDENT},
    {"REMOTE_USER", &GatewayState::REMOTE_USER},
    {"REQUEST_METHOD", &GatewayState::REQUEST_METHOD},
    {"SCRIPT_NAME", &GatewayState::SCRIPT_NAME},
    {"SERVER_SOFTWARE", &GatewayState::SERVER_SOFTWARE},
    {"SERVER_NAME", &GatewayState::SERVER_NAME},
    {"SERVER_PORT", &GatewayState::SERVER_PORT},
    {"SERVER_PROTOCOL", &GatewayState::SERVER_PROTOCOL},
    {"HTTP_USER_AGENT", &GatewayState::HTTP_USER_AGENT},
};
static_assert(std::size(kCgiVariables) == 21);

// The variables captured after the 21 for the posting rules: where a
// browser says the posting came from, and the host it was sent to.
inline constexpr CgiVariable kRuleVariables[] = {
    {"HTTP_SEC_FETCH_SITE", &GatewayState::HTTP_SEC_FETCH_SITE},
    {"HTTP_ORIGIN", &GatewayState::HTTP_ORIGIN},
    {"HTTP_HOST", &GatewayState::HTTP_HOST},
};

template <typename Visit>
void FieldTable::VisitSlots(Visit&& visit) const {
  static const FieldPair kEmpty;
  auto next = filled_.begin();
  for (std::int64_t slot = 1; slot < slot_count_; ++slot) {
    if (next != filled_.end() && next->first == slot) {
      visit(next->second);
      ++next;
    } else {
      visit(kEmpty);
    }
  }
}

}  // namespace chat::gateway
