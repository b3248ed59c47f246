// chat-admin export: every message as JSON Lines on standard output, then
// the store's id counter.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "json_lines.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin export [--dir DIR] > FILE\n"
    "Writes every message, oldest first, as JSON Lines in UTF-8 on standard\n"
    "output: one object a line with the keys id, Name, address, kakikomi and\n"
    "Time (\"YYYY-MM-DD HH:MM:SS\"), all read from one consistent snapshot,\n"
    "then a last line {\"id_counter\":N}: the highest id the store has given out.\n"
    "`chat-admin import` reads it back into an empty store, SQLite or PostgreSQL,\n"
    "which then never gives out an id up to N.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

}  // namespace

int RunExport(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (!arguments.positional.empty()) throw UsageError("export takes no FILE: it writes to standard output");
  // A reader that goes away is a failure to report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const StoreLocation store = SelectStore(arguments);
  const auto session = OpenStore(store);
  long long count = 0;
  const auto write = [](const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) FinishStandardOutput();
  };
  std::int64_t id_counter = 0;
  WithStore(store, [&] {
    session->ForEachMessage([&](const store::MessageRecord& message) {
      write(MessageToJsonLine(message) + "\n");
      ++count;
    });
    // Read after the messages: an id given out meanwhile is counted too.
    id_counter = session->IdCounter();
  });
  write(IdCounterToJsonLine(id_counter) + "\n");
  FinishStandardOutput();
  std::fprintf(stderr, "exported %lld message%s; ids given out up to %lld\n", count, count == 1 ? "" : "s",
               static_cast<long long>(id_counter));
  return kExitSuccess;
}

}  // namespace chat::admin
