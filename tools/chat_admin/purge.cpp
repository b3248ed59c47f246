// chat-admin purge: removes, after a flood, every message posted in a time
// range or holding a word, with a dry run that lists what would go.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "platform/local_clock.h"
#include "platform/text_folding.h"
#include "platform/utf8.h"
#include "store_location.h"
#include "terminal_text.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin purge [--from TIME] [--to TIME] [--word WORD] [--dry-run] [--dir DIR]\n"
    "Removes every message posted from --from to --to (both included; TIME as\n"
    "the store keeps it, \"YYYY-MM-DD HH:MM:SS\" in the board's local time) and\n"
    "holding WORD (in its name, mail address or text; letter case and the\n"
    "widths of katakana and ASCII aside), in one transaction. At least one of\n"
    "the three is needed; given together, a message must match all.\n"
    "--dry-run lists the messages that would go, one a line, and removes none.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Gives "" when the option is absent, which RunPurge reads as no bound. A given time is parsed and
// formatted again, so the bound has the same fixed-width form as the stored times, and plain text
// comparison orders them as times.
std::string CheckedTime(const Arguments& arguments, const char* option) {
  const auto found = arguments.values.find(option);
  if (found == arguments.values.end()) return {};
  const auto time = platform::ParseExactStoredDateTime(found->second);
  if (!time) throw UsageError(std::string(option) + " takes a time as YYYY-MM-DD HH:MM:SS");
  return platform::FormatStoredDateTime(*time);
}

}  // namespace

int RunPurge(const std::vector<std::string>& args) {
  // --dir, --from, --to and --word take a value; --dry-run is a flag without one.
  const Arguments arguments = ParseArguments(args, {"--dir", "--from", "--to", "--word"}, {"--dry-run"});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (!arguments.positional.empty()) throw UsageError("purge takes options only");
  const std::string from = CheckedTime(arguments, "--from");
  const std::string to = CheckedTime(arguments, "--to");
  const auto word_option = arguments.values.find("--word");
  // The word is folded once here and each field is folded the same way in the loop, so the
  // substring search ignores letter case and the width differences FoldForMatching removes.
  const std::u16string word =
      word_option == arguments.values.end() ? u"" : platform::FoldForMatching(platform::Utf8ToUtf16(word_option->second));
  // A --word that is empty after folding would leave the word test below switched off and so match
  // every message; it is refused instead.
  if (word_option != arguments.values.end() && word.empty()) throw UsageError("--word must not be empty");
  // With no filter at all every message would go, so at least one is required.
  if (from.empty() && to.empty() && word.empty()) throw UsageError("purge needs --from, --to or --word");
  const bool dry_run = arguments.flags.count("--dry-run") != 0;
  const StoreLocation location = SelectStore(arguments);
  const auto session = OpenStore(location);
  std::vector<std::int64_t> matching;
  // The scan and the deletion both run inside WithStore, so a store failure in either becomes a
  // CommandFailure naming the store.
  WithStore(location, [&] {
    session->ForEachMessage([&](const store::MessageRecord& m) {
      // Times compare as the store keeps them; a time an outside tool wrote
      // in another form is in no range.
      const std::string time = store::StoredTimeText(m.Time);
      const bool readable = platform::ParseExactStoredDateTime(time).has_value();
      // An unreadable time fails every given bound, but with neither --from nor --to it can still
      // match by word.
      if (!from.empty() && !(readable && time >= from)) return;
      if (!to.empty() && !(readable && time <= to)) return;
      if (!word.empty()) {
        const bool holds = platform::FoldForMatching(m.Name).find(word) != std::u16string::npos ||
                           platform::FoldForMatching(m.address).find(word) != std::u16string::npos ||
                           platform::FoldForMatching(m.kakikomi).find(word) != std::u16string::npos;
        if (!holds) return;
      }
      // Ids are only collected during the scan; the deletion runs after ForEachMessage has
      // finished.
      matching.push_back(m.id);
      if (dry_run) {
        // One dry-run line: id, stored time, name cut to 16 columns and text cut to 50, both with
        // control characters made visible first.
        const std::string line = std::to_string(m.id) + "  " + time + "  " +
                                 platform::Utf16ToUtf8(CutToWidth(VisibleText(m.Name), 16)) + "  " +
                                 platform::Utf16ToUtf8(CutToWidth(VisibleText(m.kakikomi), 50)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
      }
    });
    // The printed count is the size of the list DeleteMessages gives back, not of the list that
    // was asked for.
    if (!dry_run && !matching.empty()) matching = session->DeleteMessages(matching);
  });
  // The plural ending depends on the count: 1 gives "removed 1 message", 3 gives "removed 3
  // messages".
  std::printf(dry_run ? "would remove %zu message%s\n" : "removed %zu message%s\n", matching.size(),
              matching.size() == 1 ? "" : "s");
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
