// The posting rules' checks.
#include "board/posting_checks.h"

#include <algorithm>

#include "board/cross_site.h"
#include "board/link_count.h"
#include "board/posting_refusals.h"
#include "platform/network_address.h"
#include "platform/text_folding.h"
#include "platform/utf8.h"

namespace chat::board {
namespace {

using store::Rule;

// With no denied addresses nothing is parsed at all. Each stored entry is parsed as a range on
// every call; an entry that does not parse matches nothing, and the posting is denied as soon as
// any one range holds the address.
bool AddressDenied(const store::PostingRules& rules, std::u16string_view remote_addr) {
  if (rules.denied_addresses.empty()) return false;
  // A REMOTE_ADDR that is no address (none at all, say) lies in no range.
  const auto address = platform::ParseNetworkAddress(platform::Utf16ToUtf8(remote_addr));
  if (!address) return false;
  return std::any_of(rules.denied_addresses.begin(), rules.denied_addresses.end(), [&](const std::string& text) {
    const auto range = platform::ParseAddressRange(text);
    return range && platform::RangeContains(*range, *address);
  });
}

// A limit of 0 turns the rule off. The length is counted in UTF-16 units: with a limit of 10, an
// 11-unit name raises TooLongRefusal(kName, 10, 11).
void CheckLength(PostingField field, std::u16string_view text, store::RuleValue limit) {
  if (limit > 0 && static_cast<store::RuleValue>(text.size()) > limit)
    throw TooLongRefusal(field, limit, static_cast<std::int64_t>(text.size()));
}

// The three fields are folded once, and each denied word is folded before it is searched for.
bool HoldsDeniedWord(const store::PostingRules& rules, const PostingRequest& posting) {
  if (rules.denied_words.empty()) return false;
  const std::u16string fields[] = {platform::FoldForMatching(posting.name), platform::FoldForMatching(posting.address),
                                   platform::FoldForMatching(posting.message)};
  for (const std::u16string& word : rules.denied_words) {
    const std::u16string folded = platform::FoldForMatching(word);
    // An empty word must be skipped: find of an empty string matches at position 0, so it would
    // deny every posting.
    if (folded.empty()) continue;
    for (const std::u16string& field : fields)
      if (field.find(folded) != std::u16string::npos) return true;
  }
  return false;
}

}  // namespace

// Checks run in a fixed order and the first broken rule throws, so a posting breaking several
// rules gets only the refusal of the earliest one.
void CheckPostingItself(const store::PostingRules& rules, const PostingRequest& posting) {
  if (rules[Rule::kCrossSite] > 0 && IsCrossSitePosting(posting.sec_fetch_site, posting.origin, posting.host))
    throw CrossSiteRefusal();
  if (AddressDenied(rules, posting.remote_addr)) throw DeniedAddressRefusal();
  CheckLength(PostingField::kName, posting.name, rules[Rule::kNameLength]);
  CheckLength(PostingField::kAddress, posting.address, rules[Rule::kAddressLength]);
  CheckLength(PostingField::kMessage, posting.message, rules[Rule::kMessageLength]);
  const store::RuleValue links = rules[Rule::kLinks];
  // Links are counted in the folded message, not in the text as posted.
  if (links > 0 && CountLinks(platform::FoldForMatching(posting.message)) > links) throw TooManyLinksRefusal(links);
  if (HoldsDeniedWord(rules, posting)) throw DeniedWordRefusal();
}

// The duplicate refusal is given the rule's value, which it shows as minutes.
void CheckRecentPostings(const store::PostingRules& rules, const store::RecentPostings& recent, std::int64_t now) {
  if (rules[Rule::kDuplicate] > 0 && recent.duplicate) throw DuplicateRefusal(rules[Rule::kDuplicate]);
  const store::RuleValue interval = rules[Rule::kInterval];
  // Example: interval 30, last posting at 100, now 110. Since 10 < 30, the wait is min(30,
  // 100+30-110) = 20. If the last posting is at 200 (another clock ahead), the wait is min(30,
  // 120) = 30.
  if (interval > 0 && recent.address_last_posted && now - *recent.address_last_posted < interval)
    // A clock behind another host's waits no longer than the interval.
    throw IntervalRefusal(interval, std::min(interval, *recent.address_last_posted + interval - now));
  const store::RuleValue per_minute = rules[Rule::kBoardPerMinute];
  // Example: 5 a minute, 5 counted, oldest at 80, now 110, so the wait is 80+60-110 = 30. With no
  // oldest known the wait is 60, and it is never below 1.
  if (per_minute > 0 && recent.board_last_minute >= per_minute) {
    const std::int64_t oldest = recent.board_oldest_in_minute.value_or(now);
    throw BoardBusyRefusal(per_minute, std::max<std::int64_t>(1, oldest + 60 - now));
  }
}

}  // namespace chat::board
