// chat-admin import: JSON Lines from export, or from mdb-json, into an empty
// store, with the same ids and id counter, all or none.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "command_line.h"
#include "commands.h"
#include "json_lines.h"
#include "store_location.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin import [--dir DIR] [--allow-empty] FILE\n"
    "Stores the messages of FILE (JSON Lines as written by `chat-admin export`,\n"
    "or by mdb-json from a chat.mdb; \"-\" reads standard input) with their own\n"
    "ids and times into a store that holds no message. A last line\n"
    "{\"id_counter\":N} keeps the old store's id counter: no id up to N is\n"
    "given out again. A left-out Name, address or kakikomi reads as an empty\n"
    "text and is counted in the summary. Every line is checked before anything\n"
    "is stored; one bad line, or a store that already holds messages, stores\n"
    "nothing. Keys are read with letter case ignored, as Access reads column\n"
    "names. An input without a message (an empty file, a failed mdb-json) is\n"
    "refused unless --allow-empty is given.\n"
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

// What a file holds, every line checked.
struct ImportInput {
  std::vector<store::MessageRecord> messages;  // ascending "id"
  std::optional<std::int64_t> id_counter;      // from the last line, when there is one
  std::map<std::string, long long> left_out;   // text key -> messages without it
  long long messages_left_out = 0;             // messages with any text left out
};

// Checks every line of `content`, read from `file`; reports the bad ones on
// standard error and raises CommandFailure when there is any.
ImportInput CheckLines(const std::string& content, const std::string& file) {
  ImportInput input;
  std::map<std::int64_t, size_t> line_of_id;
  size_t counter_line = 0;
  std::vector<std::string> errors;
  const auto fault = [&](size_t line_number, const std::string& reason) {
    errors.push_back(file + ":" + std::to_string(line_number) + ": " + reason);
  };
  size_t line_number = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string_view line(content.data() + start, end - start);
    ++line_number;
    start = end + 1;
    try {
      auto read = ReadJsonLine(line);
      if (const auto* counter = std::get_if<IdCounterLine>(&read)) {
        // Anything after it would be a second file joined on.
        if (start < content.size()) throw JsonLineError("the id counter must be the last line");
        input.id_counter = counter->id_counter;
        counter_line = line_number;
        continue;
      }
      MessageLine& message = std::get<MessageLine>(read);
      const auto [earlier, fresh] = line_of_id.emplace(message.message.id, line_number);
      if (!fresh)
        throw JsonLineError("id " + std::to_string(message.message.id) + " already on line " +
                            std::to_string(earlier->second));
      for (const std::string& key : message.left_out) ++input.left_out[key];
      if (!message.left_out.empty()) ++input.messages_left_out;
      input.messages.push_back(std::move(message.message));
    } catch (const JsonLineError& error) {
      fault(line_number, error.what());
    }
  }
  // The counter is the last line, so its fault is reported last.
  if (input.id_counter && !line_of_id.empty() && *input.id_counter < line_of_id.rbegin()->first)
    fault(counter_line, "id counter " + std::to_string(*input.id_counter) + " is below id " +
                            std::to_string(line_of_id.rbegin()->first) + " on line " +
                            std::to_string(line_of_id.rbegin()->second));
  if (!errors.empty()) {
    for (size_t i = 0; i < errors.size() && i < kShownErrors; ++i)
      std::fprintf(stderr, "chat-admin import: %s\n", errors[i].c_str());
    if (errors.size() > kShownErrors)
      std::fprintf(stderr, "chat-admin import: and %zu more bad lines\n", errors.size() - kShownErrors);
    throw CommandFailure(std::to_string(errors.size()) + " bad line" + (errors.size() == 1 ? "" : "s") +
                         " in " + file + "; nothing was stored");
  }
  std::sort(input.messages.begin(), input.messages.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return input;
}

}  // namespace

int RunImport(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir"}, {"--allow-empty"});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (arguments.positional.size() != 1) throw UsageError("import needs exactly one FILE (\"-\" for standard input)");
  const std::string& file = arguments.positional[0];
  const StoreLocation store = SelectStore(arguments);
  const ImportInput input = CheckLines(ReadAll(file), file);
  // Nothing to read is far more often a program that failed before the pipe
  // (mdb-json without its file) than a board without a message.
  if (input.messages.empty() && arguments.flags.count("--allow-empty") == 0)
    throw CommandFailure((file == "-" ? std::string("the input") : file) +
                         " holds no message; nothing was stored (--allow-empty imports it all the same)");
  const auto session = OpenStore(store);
  std::int64_t id_counter = 0;
  WithStore(store, [&] {
    session->ImportMessages(input.messages, input.id_counter.value_or(0));
    id_counter = session->IdCounter();
  });
  const size_t count = input.messages.size();
  std::printf("imported %zu message%s; new postings get ids above %lld\n", count, count == 1 ? "" : "s",
              static_cast<long long>(id_counter));
  if (!input.id_counter && count > 0)
    std::printf("%s has no id counter: ids above %lld that the old store gave out may be given out again\n",
                file == "-" ? "the input" : file.c_str(), static_cast<long long>(input.messages.back().id));
  if (input.messages_left_out > 0) {
    std::string keys;
    for (const auto& [key, lines] : input.left_out)
      keys += (keys.empty() ? "" : ", ") + key + " " + std::to_string(lines);
    std::printf("%lld message%s had a text left out, stored as empty (%s)\n", input.messages_left_out,
                input.messages_left_out == 1 ? "" : "s", keys.c_str());
  }
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
