// chat-admin deny: the words and addresses the board refuses postings with.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "platform/network_address.h"
#include "platform/utf8.h"
#include "store/posting_rules.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin deny add word|address ENTRY... [--dir DIR]\n"
    "       chat-admin deny remove word|address ENTRY... [--dir DIR]\n"
    "       chat-admin deny list [--dir DIR]\n"
    "A denied word refuses every posting whose name, mail address or message\n"
    "holds it, letter case and the widths of katakana and ASCII aside (ｶｼﾞﾉ is\n"
    "カジノ, ＶＩＡＧＲＡ is viagra). A denied address is one address or a range\n"
    "(192.0.2.7, 192.0.2.0/24, 2001:db8::/32) whose visitors may not post.\n"
    "Every host of the board reads the lists at its next posting.\n"
    "Exit status: 0 success, 1 failure or nothing to remove, 2 usage error.\n";

// Maps the second word of add or remove to the store's list constant; any other word is a usage
// error.
const char* KindOf(const std::string& word) {
  if (word == "word") return store::kDeniedWord;
  if (word == "address") return store::kDeniedAddress;
  throw UsageError("the list is 'word' or 'address', not '" + word + "'");
}

// The entry as the list keeps it: an address range in its canonical form; a
// word as typed (valid UTF-8, not empty).
std::string Entry(const char* kind, const std::string& text) {
  // Wrapping `kind` in std::string compares its text, not the pointer.
  if (std::string(kind) == store::kDeniedAddress) {
    const auto range = platform::ParseAddressRange(text);
    if (!range) throw UsageError("'" + text + "' is no address or range (192.0.2.7, 192.0.2.0/24, 2001:db8::/32)");
    // Stores the canonical text, so two spellings of one range come out as the same entry.
    return platform::AddressRangeText(*range);
  }
  if (text.empty()) throw UsageError("an empty word would deny nothing");
  // A word that does not come back unchanged from UTF-8 to UTF-16 and back is refused as not UTF-8
  // text.
  if (platform::Utf16ToUtf8(platform::Utf8ToUtf16(text)) != text) throw UsageError("a word must be UTF-8 text");
  return text;
}

}  // namespace

int RunDeny(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  const std::vector<std::string>& words = arguments.positional;
  if (words.empty()) throw UsageError("deny needs add, remove or list");
  const std::string action = words[0];
  if (action == "list") {
    if (words.size() != 1) throw UsageError("list takes nothing more");
  } else if (action == "add" || action == "remove") {
    // Add and remove need at least three words, for example "add word casino".
    if (words.size() < 3) throw UsageError(action + " needs word or address and at least one entry");
  } else {
    throw UsageError("deny needs add, remove or list, not '" + action + "'");
  }
  // `kind` stays null for list. The loop below then never runs, because list has exactly one word.
  // For add and remove, every entry is checked before the store is opened, so one bad entry
  // changes nothing.
  const char* kind = action == "list" ? nullptr : KindOf(words[1]);
  std::vector<std::string> entries;
  for (std::size_t i = 2; i < words.size(); ++i) entries.push_back(Entry(kind, words[i]));
  const StoreLocation location = SelectStore(arguments);
  const auto session = OpenStore(location);
  // Counts only removals of entries that were not on the list; adding an entry that is already
  // there is not counted.
  int unchanged = 0;
  WithStore(location, [&] {
    if (action == "list") {
      const store::PostingRules rules = session->ReadPostingRules();
      for (const std::u16string& word : rules.denied_words)
        std::printf("word     %s\n", platform::Utf16ToUtf8(word).c_str());
      for (const std::string& address : rules.denied_addresses) std::printf("address  %s\n", address.c_str());
      return;
    }
    for (const std::string& entry : entries) {
      // ChangeDenied adds when its last argument is true and removes otherwise; its result says
      // whether the list changed.
      const bool changed = session->ChangeDenied(kind, entry, action == "add");
      // Adding "casino" a second time prints "denied word casino (already)".
      std::printf("%s %s %s%s\n", action == "add" ? "denied" : "no longer denied", words[1].c_str(), entry.c_str(),
                  changed ? "" : action == "add" ? " (already)" : " (was not denied)");
      if (!changed && action == "remove") ++unchanged;
    }
  });
  FinishStandardOutput();
  // Status 1 when any remove found nothing to remove, even if other entries were removed.
  return unchanged > 0 ? kExitFailure : kExitSuccess;
}

}  // namespace chat::admin
