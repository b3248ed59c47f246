// chat-admin init: creates the message store.
#include "init.h"

#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "platform/utf8.h"
#include "store/configured_store.h"
#include "store/postgres/postgres_store.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store_failure.h"
#include "store_files.h"
#include "store_location.h"

namespace chat::admin {
namespace {

// The help is a printf format whose %s receives the default directory, so any literal percent sign
// in it would have to be doubled.
constexpr const char* kHelp =
    "usage: chat-admin init [DIR]\n"
    "       chat-admin init [--dir DIR]\n"
    "Creates the message store DIR/chat.db with the table CHAT (DIR defaults to\n"
    "%s; CHAT_DATABASE_URL, when set, names the store instead).\n"
    "Harmless when the store exists.\n"
    "Exit status: 0 ready, 1 failure, 2 usage error.\n";

}  // namespace

void InitSqliteStore(const std::string& path) {
  // Never readable by others: SQLite would make the file as readable as the
  // umask lets it, and its journal files take its permissions.
  CreateStoreFile(path);
  try {
    store::CreateSqliteStore(path);
  } catch (const store::StoreFailure& failure) {
    // The store's UTF-16 description is converted to UTF-8 and prefixed with the path.
    throw CommandFailure(path + ": " + platform::Utf16ToUtf8(failure.Description));
  }
}

int RunInit(const std::vector<std::string>& args) {
  // Not const, because a positional DIR is moved into values["--dir"] so that SelectStore sees
  // only one form.
  Arguments arguments = ParseArguments(args, {"--dir"}, {});
  if (arguments.help) {
    std::printf(kHelp, store::DefaultStoreDirectory().c_str());
    return kExitSuccess;
  }
  if (arguments.positional.size() > 1) throw UsageError("init takes at most one directory");
  if (arguments.positional.size() == 1) {
    // Giving both forms is refused even when they name the same directory.
    if (arguments.values.count("--dir")) throw UsageError("give the directory either as DIR or as --dir DIR");
    arguments.values["--dir"] = arguments.positional[0];
  }
  const StoreLocation store = SelectStore(arguments);
  if (store.postgres) {
    std::string made;
    // For PostgreSQL, CreatePostgresTable returns the name that is printed as ready.
    WithStore(store, [&] { made = store::CreatePostgresTable(store.connection_string); });
    std::printf("%s is ready\n", made.c_str());
    return kExitSuccess;
  }
  // For SQLite, the connection string is the file path.
  InitSqliteStore(store.connection_string);
  std::printf("%s is ready\n", store.connection_string.c_str());
  return kExitSuccess;
}

}  // namespace chat::admin
