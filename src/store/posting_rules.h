// The board's posting rules as the store keeps them: a few numbers the
// operator may set (a rule the operator never set has its default), the
// deny lists, and what the store knows of recent postings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat::store {

// A rule's number; 0 turns the rule off, for every rule.
using RuleValue = std::int64_t;

// One rule: the name it is set by (in the store and in chat-admin), its
// default, the largest value it takes, and what its number counts.
struct RuleDefinition {
  const char* name;
  RuleValue default_value;
  RuleValue largest;
  const char* unit;
};

// Indexes into kRuleDefinitions and PostingRules::values.
enum class Rule {
  kInterval,        // seconds between two postings from one address
  kDuplicate,       // minutes in which the same name and message are refused
  kLinks,           // links a message may hold
  kNameLength,      // UTF-16 units of a name
  kAddressLength,   // UTF-16 units of a mail address
  kMessageLength,   // UTF-16 units of a message
  kBoardPerMinute,  // postings a minute from all addresses together
  kCrossSite,       // 1: refuse postings a browser sent from another site
};
inline constexpr int kRuleCount = 8;

// Why each default is what it is: docs/OPERATIONS.md, "Posting rules".
inline constexpr RuleDefinition kRuleDefinitions[kRuleCount] = {
    {"interval", 10, 86400, "seconds"},
    {"duplicate", 10, 10080, "minutes"},
    {"links", 2, 1000, "links"},
    {"name-length", 40, 32767, "characters"},
    {"address-length", 40, 32767, "characters"},
    {"message-length", 2000, 65536, "characters"},
    {"board-per-minute", 0, 100000, "postings"},
    {"cross-site", 1, 1, "on"},
};

// The definition named `name`; null when there is none.
const RuleDefinition* FindRule(std::string_view name);

// Deny list kinds, as the store names them.
inline constexpr const char* kDeniedWord = "word";
inline constexpr const char* kDeniedAddress = "address";

// What a posting is checked against.
struct PostingRules {
  RuleValue values[kRuleCount] = {};
  // Which values the operator set (the others are the defaults).
  bool set[kRuleCount] = {};
  // Words refused in a name, address or message, as the operator typed them.
  std::vector<std::u16string> denied_words;
  // Addresses and ranges ("192.0.2.0/24") refused, as the operator gave them.
  std::vector<std::string> denied_addresses;

  RuleValue operator[](Rule rule) const { return values[static_cast<int>(rule)]; }
  RuleValue& operator[](Rule rule) { return values[static_cast<int>(rule)]; }
  // Whether the store must look at, and keep, recent postings.
  bool NeedsRecentPostings() const {
    return (*this)[Rule::kInterval] > 0 || (*this)[Rule::kDuplicate] > 0 || (*this)[Rule::kBoardPerMinute] > 0;
  }
};

// Every rule at its default, the deny lists empty.
PostingRules DefaultPostingRules();

// What the store found among the postings it keeps for the rules, at the
// moment of a posting (every time in seconds since 1970, UTC).
struct RecentPostings {
  // The latest posting from the same address, when one is kept.
  std::optional<std::int64_t> address_last_posted;
  // Whether a posting with the same name and message is kept from within the
  // duplicate rule's minutes.
  bool duplicate = false;
  // Postings from all addresses within the last 60 seconds, and the time of
  // the oldest of them.
  std::int64_t board_last_minute = 0;
  std::optional<std::int64_t> board_oldest_in_minute;
};

// How long the store keeps a posting for the rules: as long as the longest
// of the interval, the duplicate rule and the board-wide minute needs.
std::int64_t RecentPostingsKeptSeconds(const PostingRules& rules);

}  // namespace chat::store
