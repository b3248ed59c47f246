// Option parsing and the standard-output check shared by the subcommands.
#include "command_line.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace chat::admin {

Arguments ParseArguments(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued,
                         std::initializer_list<std::string_view> flags) {
  auto contains = [](std::initializer_list<std::string_view> list, std::string_view word) {
    for (std::string_view item : list)
      if (item == word) return true;
    return false;
  };
  Arguments result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      result.help = true;
      continue;
    }
    // A lone "-" is positional too, as is any word not starting with "-", wherever it stands among
    // the options.
    if (word.size() < 2 || word[0] != '-') {
      result.positional.push_back(word);
      continue;
    }
    // The name is what precedes "=", or the whole word: "--dir=/srv" gives the name "--dir" and
    // the value "/srv".
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (contains(valued, name)) {
      std::string value;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next word is consumed as the value, whatever it is: "--dir --force" takes "--force"
        // as DIR.
        value = args[++i];
      } else {
        throw UsageError("option " + name + " needs a value");
      }
      // An empty value, as in "--dir=", is refused like a missing one.
      if (value.empty()) throw UsageError("option " + name + " needs a value");
      // emplace keeps the first value and reports false for a name already present, which marks a
      // repeat.
      if (!result.values.emplace(name, value).second) throw UsageError("option " + name + " given twice");
    } else if (equals == std::string::npos && contains(flags, name)) {
      result.flags.insert(name);
    } else {
      throw UsageError("unknown option " + word);
    }
  }
  return result;
}

long long ParseCount(const std::string& text, long long low, long long high, const std::string& what) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars alone would take a leading "-": only digits are accepted.
  const bool digits = !text.empty() && text[0] >= '0' && text[0] <= '9';
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Rejects trailing text ("12x" stops at "x"), values beyond long long (result_out_of_range) and
  // anything outside low to high.
  if (!digits || error != std::errc() || stop != end || value < low || value > high)
    throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  return value;
}

void FinishStandardOutput() {
  // ferror also catches a write that failed before this call, even when the flush itself succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw CommandFailure(std::string("writing standard output failed: ") + std::strerror(errno));
}

}  // namespace chat::admin
