// chat-admin: the board operator's tool. Dispatches to one subcommand and
// turns its failures into messages and exit statuses.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "store/configured_store.h"

namespace {

// kUsage is a printf format whose one %s takes the default store directory from PrintUsage, so a
// literal percent sign added to this text would have to be written as %%.
constexpr const char* kUsage =
    "usage: chat-admin COMMAND [ARGS]   (chat-admin COMMAND --help for more)\n"
    "  init [DIR]          create the store DIR/chat.db (harmless when it exists)\n"
    "  list [N]            show the N newest messages (default 20)\n"
    "  delete ID...        remove messages, in one transaction\n"
    "  backup FILE         write a checked copy of the SQLite store while the board serves\n"
    "  restore FILE        put a backup's messages back while the board serves; no id given twice\n"
    "  export              write every message as JSON Lines on standard output\n"
    "  import FILE         read JSON Lines from export or mdb-json into an empty store\n"
    "  rules [NAME=VALUE]  show or change the posting rules\n"
    "  deny add|remove|list  the denied words and addresses\n"
    "  purge               remove a flood's messages by time or word (--dry-run)\n"
    "The store is the one the board uses: CHAT_DATABASE_URL when set, else chat.db\n"
    "in --dir DIR, by default in %s.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// The usage text, with the directory this build looks in by default.
void PrintUsage(std::FILE* to) { std::fprintf(to, kUsage, chat::store::DefaultStoreDirectory().c_str()); }

// One subcommand: the word compared with argv[1], and the function that gets the words after it
// and whose return value becomes the process's exit status.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

// main searches this table in order with an exact string comparison, so a name listed twice would
// only ever reach its first entry.
constexpr Command kCommands[] = {
    {"init", chat::admin::RunInit},     {"list", chat::admin::RunList},     {"delete", chat::admin::RunDelete},
    {"backup", chat::admin::RunBackup}, {"restore", chat::admin::RunRestore}, {"export", chat::admin::RunExport},
    {"import", chat::admin::RunImport}, {"rules", chat::admin::RunRules},     {"deny", chat::admin::RunDeny},
    {"purge", chat::admin::RunPurge},
};

// A web server that runs this program as CGI would hand it words from the
// query string as arguments: it refuses to run there at all.
bool RunAsCgi() { return std::getenv("GATEWAY_INTERFACE") != nullptr || std::getenv("REQUEST_METHOD") != nullptr; }

}  // namespace

int main(int argc, char** argv) {
  using namespace chat::admin;
  // Checked before anything else, even before --help, so a run under CGI prints nothing on
  // standard output and exits with status 1.
  if (RunAsCgi()) {
    std::fputs("chat-admin: refusing to run as a CGI program; it is for the operator's shell only\n", stderr);
    return kExitFailure;
  }
  // With no command word, usage goes to stderr with status 2; an explicit help request below
  // prints it to stdout with status 0 instead.
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitSuccess;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    try {
      // The command sees only the words after its name: "chat-admin delete 4 7" calls RunDelete
      // with {"4", "7"}.
      return command.run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const UsageError& error) {
      std::fprintf(stderr, "chat-admin %s: %s\nTry 'chat-admin %s --help'.\n", command.name, error.what(),
                   command.name);
      return kExitUsage;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "chat-admin %s: %s\n", command.name, error.what());
      return kExitFailure;
    }
  }
  // Reached only when no entry of kCommands matched the word.
  std::fprintf(stderr, "chat-admin: unknown command '%s'\n", name.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
