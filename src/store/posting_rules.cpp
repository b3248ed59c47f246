// Rule definitions and defaults.
#include "store/posting_rules.h"

#include <algorithm>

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

std::int64_t RecentPostingsKeptSeconds(const PostingRules& rules) {
  std::int64_t kept = std::max<std::int64_t>(rules[Rule::kInterval], rules[Rule::kDuplicate] * 60);
  if (rules[Rule::kBoardPerMinute] > 0) kept = std::max<std::int64_t>(kept, 60);
  return kept;
}

}  // namespace chat::store
