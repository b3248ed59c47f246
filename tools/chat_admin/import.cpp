// chat-admin import: JSON Lines from export back into an empty store, with
// the same ids, all or none.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "command_line.h"
#include "commands.h"
#include "json_lines.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin import [--dir DIR] FILE\n"
    "Stores the messages of FILE (JSON Lines as written by `chat-admin export`;\n"
    "\"-\" reads standard input) with their own ids and times into a store that\n"
    "holds no message. Every line is checked before anything is stored; one bad\n"
    "line, or a store that already holds messages, stores nothing.\n"
    "Exit status: 0 imported, 1 failure (nothing stored), 2 usage error.\n";

// Reports at most this many bad lines; the count of the rest follows.
constexpr int kShownErrors = 10;

std::string ReadAll(const std::string& file) {
  std::ostringstream content;
  if (file == "-") {
    content << std::cin.rdbuf();
    if (std::cin.bad()) throw CommandFailure("reading standard input failed");
    return content.str();
  }
  std::ifstream input(file, std::ios::binary);
  if (!input) throw CommandFailure(file + ": cannot be read");
  content << input.rdbuf();
  if (input.bad()) throw CommandFailure(file + ": reading failed");
  return content.str();
}

}  // namespace

int RunImport(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (arguments.positional.size() != 1) throw UsageError("import needs exactly one FILE (\"-\" for standard input)");
  const std::string& file = arguments.positional[0];
  const StoreLocation store = SelectStore(arguments);
  const std::string content = ReadAll(file);

  std::vector<board::MessageRecord> messages;
  std::map<std::int64_t, size_t> line_of_id;
  std::vector<std::string> errors;
  size_t line_number = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    ++line_number;
    start = end + 1;
    try {
      board::MessageRecord message = JsonLineToMessage(line);
      const auto [earlier, fresh] = line_of_id.emplace(message.id, line_number);
      if (!fresh)
        throw JsonLineError("id " + std::to_string(message.id) + " already on line " +
                            std::to_string(earlier->second));
      messages.push_back(std::move(message));
    } catch (const JsonLineError& error) {
      errors.push_back(file + ":" + std::to_string(line_number) + ": " + error.what());
    }
  }
  if (!errors.empty()) {
    for (size_t i = 0; i < errors.size() && i < kShownErrors; ++i)
      std::fprintf(stderr, "chat-admin import: %s\n", errors[i].c_str());
    if (errors.size() > kShownErrors)
      std::fprintf(stderr, "chat-admin import: and %zu more bad lines\n", errors.size() - kShownErrors);
    throw CommandFailure(std::to_string(errors.size()) + " bad line" + (errors.size() == 1 ? "" : "s") +
                         " in " + file + "; nothing was stored");
  }
  std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const auto session = OpenStore(store);
  WithStore(store, [&] { session->ImportMessages(messages); });
  std::printf("imported %zu message%s\n", messages.size(), messages.size() == 1 ? "" : "s");
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
