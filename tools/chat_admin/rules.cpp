// chat-admin rules: shows the posting rules and changes them.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "store/posting_rules.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin rules [--dir DIR] [NAME=VALUE...]\n"
    "Shows the posting rules, or sets each NAME to VALUE (a whole number, 0 or\n"
    "\"off\" for off, \"on\" for 1, \"default\" for the built-in default). Every\n"
    "host of the board reads them at its next posting; nothing restarts.\n"
    "  interval          seconds between two postings from one address (10)\n"
    "  duplicate         minutes in which the same name and message are refused (10)\n"
    "  links             links (http://, https://, ttp://, www.) a message may hold (2)\n"
    "  name-length       characters of a name (40)\n"
    "  address-length    characters of a mail address (40)\n"
    "  message-length    characters of a message (2000)\n"
    "  board-per-minute  postings a minute from all addresses together (0: off)\n"
    "  cross-site        refuse postings a browser sent from another site (on)\n"
    "The deny lists: chat-admin deny. Exit status: 0 success, 1 failure, 2 usage error.\n";

// VALUE of NAME=VALUE: the number, or nullopt for "default".
std::optional<store::RuleValue> ParseRuleValue(const store::RuleDefinition& rule, const std::string& text) {
  // "off" and "on" bypass ParseCount and are accepted for every rule; any other text must be a
  // whole number from 0 to rule.largest, so message-length=0 turns the rule off just as "off"
  // does.
  if (text == "default") return std::nullopt;
  if (text == "off") return 0;
  if (text == "on") return 1;
  return ParseCount(text, 0, rule.largest, rule.name);
}

// 0 shows as "off" for every rule; a rule whose unit is "on" shows any other value as "on"; the
// rest show number and unit, e.g. value 10 with unit "s" prints "10 s".
std::string ShownValue(store::RuleValue value, const store::RuleDefinition& rule) {
  if (value == 0) return "off";
  if (std::string(rule.unit) == "on") return "on";
  return std::to_string(value) + " " + rule.unit;
}

}  // namespace

int RunRules(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  // Every assignment is checked before anything is changed.
  std::vector<std::pair<const store::RuleDefinition*, std::optional<store::RuleValue>>> changes;
  for (const std::string& word : arguments.positional) {
    // The name ends at the first '=', and everything after it is the value.
    const auto equals = word.find('=');
    if (equals == std::string::npos) throw UsageError("expected NAME=VALUE, got '" + word + "'");
    const store::RuleDefinition* rule = store::FindRule(word.substr(0, equals));
    if (rule == nullptr) throw UsageError("no rule named '" + word.substr(0, equals) + "'");
    // ParseRuleValue may throw here, so a bad value is a usage error raised before any store is
    // selected or opened.
    changes.emplace_back(rule, ParseRuleValue(*rule, word.substr(equals + 1)));
  }
  // The store is chosen and opened only after every assignment has parsed.
  const StoreLocation location = SelectStore(arguments);
  const auto session = OpenStore(location);
  store::PostingRules rules;
  WithStore(location, [&] {
    // With no assignments this loop does nothing and the command only shows the rules.
    for (const auto& [rule, value] : changes) session->SetPostingRule(rule->name, value);
    // Read after the writes, so the listing shows the values just set.
    rules = session->ReadPostingRules();
  });
  // rules.values and rules.set are indexed like kRuleDefinitions, one entry for each of the
  // kRuleCount rules.
  for (int i = 0; i < store::kRuleCount; ++i) {
    const store::RuleDefinition& rule = store::kRuleDefinitions[i];
    // %-17s pads each name to 17 columns, lining it up with the two deny-list lines printed below.
    std::printf("%-17s %s%s\n", rule.name, ShownValue(rules.values[i], rule).c_str(),
                rules.set[i] ? "" : " (default)");
  }
  std::printf("denied words      %zu\ndenied addresses  %zu\n", rules.denied_words.size(),
              rules.denied_addresses.size());
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
