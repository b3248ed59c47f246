// chat-admin delete: removes messages, all in one transaction.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "command_line.h"
#include "commands.h"
#include "store_location.h"

namespace chat::admin {
namespace {

// The help text is written out as it stands; exit status 1 covers a partial delete, where the ids
// that did exist are already removed.
constexpr const char* kHelp =
    "usage: chat-admin delete [--dir DIR] ID...\n"
    "Removes the messages with these ids in one transaction and names those\n"
    "removed and those that did not exist. Ids are never given out again; the\n"
    "board pages over the gap.\n"
    "Exit status: 0 all removed, 1 some id did not exist (the others are\n"
    "removed) or failure, 2 usage error (nothing removed).\n";

// Joins the ids with single spaces and adds no trailing space, so {3, 7, 12} gives "3 7 12" and an
// empty list gives an empty text.
std::string JoinIds(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (std::int64_t id : ids) {
    if (!text.empty()) text += ' ';
    text += std::to_string(id);
  }
  return text;
}

}  // namespace

int RunDelete(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (arguments.positional.empty()) throw UsageError("delete needs at least one id");
  // Every id is checked before anything is removed.
  std::set<std::int64_t> wanted;
  // The set drops repeats and sorts, so "7 3 7" asks for {3, 7}. Each id must lie between 1 and
  // the largest int64, and all ids are parsed before the store is opened.
  for (const std::string& word : arguments.positional)
    wanted.insert(ParseCount(word, 1, std::numeric_limits<std::int64_t>::max(), "an id"));
  const StoreLocation store = SelectStore(arguments);
  const auto session = OpenStore(store);
  std::vector<std::int64_t> removed;
  // The set's order reaches DeleteMessages as an ascending vector, and the call returns the ids it
  // actually removed.
  WithStore(store, [&] { removed = session->DeleteMessages({wanted.begin(), wanted.end()}); });
  std::vector<std::int64_t> missing;
  // binary_search needs `removed` in ascending order. Wanted {3, 7, 9} with removed {3, 9} gives
  // missing {7}.
  for (std::int64_t id : wanted)
    if (!std::binary_search(removed.begin(), removed.end(), id)) missing.push_back(id);
  if (removed.empty())
    std::printf("removed no message\n");
  else
    std::printf("removed %zu message%s: %s\n", removed.size(), removed.size() == 1 ? "" : "s",
                JoinIds(removed).c_str());
  // The summary is finished before the missing ids go to standard error, so removals that already
  // happened are reported even when the status is 1.
  FinishStandardOutput();
  if (!missing.empty()) {
    std::fprintf(stderr, "chat-admin delete: no message with id: %s\n", JoinIds(missing).c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace chat::admin
