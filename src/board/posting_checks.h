// The posting rules: what a posting is checked against before it is stored.
// Each check raises the refusal of the first rule the posting breaks
// (posting_refusals.h); a rule whose number is 0 is off and checks nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/posting_rules.h"

namespace chat::board {

// What a posting brings: its three fields as posted, and the request's
// variables the rules read.
struct PostingRequest {
  std::u16string_view name;
  std::u16string_view address;
  std::u16string_view message;
  std::u16string_view remote_addr;      // REMOTE_ADDR; empty is one address of its own
  std::u16string_view sec_fetch_site;   // HTTP_SEC_FETCH_SITE
  std::u16string_view origin;           // HTTP_ORIGIN
  std::u16string_view host;             // HTTP_HOST
};

// The rules that need nothing but the posting, in this order: cross-site,
// denied address, lengths (name, address, message, counted in UTF-16
// units), links in the message, denied words (in name, address and message,
// letter case and the widths of katakana and ASCII folded).
void CheckPostingItself(const store::PostingRules& rules, const PostingRequest& posting);

// The rules on what was posted before, at `now` (seconds since 1970): the
// duplicate rule, the interval from the same address (a posting exactly the
// interval after the last one passes), the board-wide postings a minute.
void CheckRecentPostings(const store::PostingRules& rules, const store::RecentPostings& recent, std::int64_t now);

}  // namespace chat::board
