// Rule definitions and defaults.
#include "store/posting_rules.h"

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"

namespace chat::store {

const RuleDefinition* FindRule(std::string_view name) {
  for (const RuleDefinition& rule : kRuleDefinitions)
    if (name == rule.name) return &rule;
  return nullptr;
}

PostingRules DefaultPostingRules() {
  PostingRules rules;
  for (int i = 0; i < kRuleCount; ++i) rules.values[i] = kRuleDefinitions[i].default_value;
  return rules;
}

void StoredRules::TakeRow(std::string_view kind, std::string_view name, RuleValue value, std::string_view key_bytes) {
  if (kind == kRuleKind) {
    for (int i = 0; i < kRuleCount; ++i) {
      if (name != kRuleDefinitions[i].name) continue;
      // A hand-written value is clamped into 0..largest, so -5 becomes 0 and an interval of 100000
      // becomes 86400; a later row of the same name overwrites an earlier one.
      rules.values[i] = std::clamp<RuleValue>(value, 0, kRuleDefinitions[i].largest);
      rules.set[i] = true;
    }
  } else if (kind == kDeniedWord) {
    rules.denied_words.push_back(platform::Utf8ToUtf16(name));
  } else if (kind == kDeniedAddress) {
    rules.denied_addresses.emplace_back(name);
  } else if (kind == kKeyKind && key_bytes.size() == platform::HashKey().size()) {
    // Reached only when the length matches, so the copy fills the whole key; a later key row
    // replaces an earlier one.
    key.emplace();
    std::memcpy(key->data(), key_bytes.data(), key->size());
  }
}

// The NUL between name and message keeps name "ab" with message "c" from hashing like "a" with
// "bc".
PostingKeys KeysOf(const platform::HashKey& key, const PostingGuard& guard) {
  // A letter before each text keeps an address from hashing as a message.
  return {static_cast<std::int64_t>(platform::KeyedHash(key, 'a' + guard.address)),
          static_cast<std::int64_t>(platform::KeyedHash(key, 'm' + guard.name + '\0' + guard.message))};
}

std::int64_t RecentPostingsKeptSeconds(const PostingRules& rules) {
  // The duplicate rule counts minutes: interval 10 with duplicate 10 keeps postings max(10, 600) =
  // 600 seconds.
  std::int64_t kept = std::max<std::int64_t>(rules[Rule::kInterval], rules[Rule::kDuplicate] * 60);
  // The board-wide count looks back 60 seconds, so it needs a minute kept even when the other two
  // rules are off.
  if (rules[Rule::kBoardPerMinute] > 0) kept = std::max<std::int64_t>(kept, 60);
  return kept;
}

}  // namespace chat::store
