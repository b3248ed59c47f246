// chat-admin list: the newest messages, one line each, for a terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "command_line.h"
#include "commands.h"
#include "platform/utf8.h"
#include "store_location.h"
#include "terminal_text.h"

namespace chat::admin {
namespace {

constexpr const char* kHelp =
    "usage: chat-admin list [N] [--width COLUMNS] [--dir DIR]\n"
    "Shows the N newest messages (default 20), newest first, one a line:\n"
    "  id  time  name  <address>  text\n"
    "Line breaks in a text show as \xE2\x86\xB5, other control characters as visible marks;\n"
    "each line is cut to COLUMNS (default: the terminal's width, else 80).\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

constexpr long long kDefaultCount = 20;
constexpr int kDefaultWidth = 80;
// The name and the address are cut to these widths before the whole line is cut, so that the
// message text keeps the rest.
constexpr int kNameColumns = 16;
constexpr int kAddressColumns = 24;

// Uses the terminal's width only when standard output is a terminal that reports at least 20
// columns, the same minimum that --width accepts. Piped output gets 80.
int TerminalWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
    return size.ws_col;
  return kDefaultWidth;
}

// Fields are joined by two spaces and the address is framed in angle brackets. The joined line is
// then cut to `width`, so a long text loses its end first.
std::u16string MessageLine(const store::MessageRecord& m, int width) {
  const std::string id = std::to_string(m.id);
  // The digits of an id are ASCII, so copying them one by one into UTF-16 is exact.
  std::u16string line(id.begin(), id.end());
  line += u"  " + VisibleText(platform::Utf8ToUtf16(store::StoredTimeText(m.Time)));
  line += u"  " + CutToWidth(VisibleText(m.Name), kNameColumns);
  line += u"  <" + CutToWidth(VisibleText(m.address), kAddressColumns) + u">";
  line += u"  " + VisibleText(m.kakikomi);
  return CutToWidth(line, width);
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  const Arguments arguments = ParseArguments(args, {"--dir", "--width"}, {});
  if (arguments.help) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  if (arguments.positional.size() > 1) throw UsageError("list takes at most one count");
  // N may go up to the largest int, and without N the list shows 20 messages.
  const long long count = arguments.positional.empty()
                              ? kDefaultCount
                              : ParseCount(arguments.positional[0], 1, std::numeric_limits<int>::max(), "N");
  const auto width_option = arguments.values.find("--width");
  const int width = width_option == arguments.values.end()
                        ? TerminalWidth()
                        : static_cast<int>(ParseCount(width_option->second, 20, 10000, "--width"));
  const StoreLocation store = SelectStore(arguments);
  const auto session = OpenStore(store);
  std::vector<store::MessageRecord> messages;
  WithStore(store, [&] { messages = session->NewestMessages(count); });
  for (const store::MessageRecord& message : messages) {
    const std::string line = platform::Utf16ToUtf8(MessageLine(message, width)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  FinishStandardOutput();
  return kExitSuccess;
}

}  // namespace chat::admin
