// The board's posting rules as the store keeps them: a few numbers the
// operator may set (a rule the operator never set has its default), the
// deny lists, and what the store knows of recent postings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyed_hash.h"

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

// Row kinds of the rules' table besides the rules ("rule"): the deny lists
// and the store's key.
inline constexpr const char* kDeniedWord = "word";
inline constexpr const char* kDeniedAddress = "address";
inline constexpr const char* kRuleKind = "rule";
inline constexpr const char* kKeyKind = "key";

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

// The posting rules' part in storing one posting: what identifies the poster
// and the message, the moment, and the check to run on the rules and recent
// postings, inside the transaction that stores the message.
struct PostingGuard {
  // REMOTE_ADDR in UTF-8: empty is one address of its own. Kept only as a
  // keyed hash.
  std::string address;
  // The name and the message as posted, in UTF-8: what a duplicate repeats.
  std::string name;
  std::string message;
  // Seconds since 1970 (UTC).
  std::int64_t now = 0;
  // Raises to refuse; nothing is stored then.
  std::function<void(const PostingRules&, const RecentPostings&)> check;
};

// What a store's rules table holds: the rules over their defaults, the deny
// lists, and the store's key when it has one.
struct StoredRules {
  PostingRules rules = DefaultPostingRules();
  std::optional<platform::HashKey> key;

  // Takes one row of the table: its kind and name, the number of a rule
  // (a number outside what the rule takes, written by hand, counts as its
  // nearest bound), the bytes of the key. Rows of other kinds, and a key of
  // another length, are passed over.
  void TakeRow(std::string_view kind, std::string_view name, RuleValue value, std::string_view key_bytes);
};

// What a posting is kept as for the rules: its address and its name with
// message, each as a keyed hash under the store's key, never in clear.
struct PostingKeys {
  std::int64_t address = 0;
  std::int64_t content = 0;
};
PostingKeys KeysOf(const platform::HashKey& key, const PostingGuard& guard);

// How long the store keeps a posting for the rules: as long as the longest
// of the interval, the duplicate rule and the board-wide minute needs.
std::int64_t RecentPostingsKeptSeconds(const PostingRules& rules);

}  // namespace chat::store
