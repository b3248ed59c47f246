// chat-admin's command line: exit statuses, the failures that map to them,
// and the option parsing every subcommand shares.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace chat::admin {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line the subcommand cannot accept; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operation was understood but failed; exit status 1.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  bool help = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--dir" -> DIR
  std::set<std::string> flags;                // "--force"
};

// Splits `args` (the words after the subcommand) into positional
// words, the options in `valued` ("--dir DIR" or "--dir=DIR") and `flags`;
// "--help" and "-h" set `help`. Any other word starting with "-" (but "-"
// alone), a missing option value or a repeated option raises UsageError.
Arguments ParseArguments(const std::vector<std::string>& args, std::initializer_list<std::string_view> valued,
                         std::initializer_list<std::string_view> flags);

// `text` as a whole number from `low` to `high`, decimal digits
// only; raises UsageError naming `what` otherwise.
long long ParseCount(const std::string& text, long long low, long long high, const std::string& what);

// Flushes standard output; raises CommandFailure when any write to
// it failed (a full disk, a closed pipe).
void FinishStandardOutput();

}  // namespace chat::admin
