// The store the deployment names: CHAT_DATABASE_URL, the built-in store
// directory, or beside the program.
#include "store/configured_store.h"

#include <cstdlib>

#include "platform/executable_directory.h"
#include "settings/deployment_settings.h"

namespace chat::store {

std::string DatabaseUrlSetting() {
  const char* url = std::getenv("CHAT_DATABASE_URL");
  // Unset and set-but-empty both give an empty string, and MessageStoreConnectionString treats
  // both as naming no store.
  return url != nullptr ? url : "";
}

bool IsPostgresConnectionString(std::string_view connection_string) {
  return connection_string.starts_with("postgresql://") || connection_string.starts_with("postgres://");
}

std::string SqliteStoreIn(const std::string& directory) { return directory + "/chat.db"; }

std::string DefaultStoreDirectory() {
  // A directory fixed by the build wins; otherwise the executable's own directory is used.
  if (settings::kStoreDirectory[0] != '\0') return settings::kStoreDirectory;
  return platform::ExecutableDirectory();
}

std::string MessageStoreConnectionString() {
  std::string url = DatabaseUrlSetting();
  // Any non-empty value is used as it stands, whether a PostgreSQL URI or a file path.
  if (!url.empty()) return url;
  return SqliteStoreIn(DefaultStoreDirectory());
}

}  // namespace chat::store
