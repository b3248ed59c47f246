// Store selection for chat-admin, the same rule as the board's.
#include "store_location.h"

#include "platform/utf8.h"
#include "store/configured_store.h"
#include "store/open_store.h"
#include "store/store_failure.h"

namespace chat::admin {

std::string MaskPassword(std::string_view connection_string) {
  std::string text(connection_string);
  if (!store::IsPostgresConnectionString(text)) return text;
  const size_t authority = text.find("://") + 3;
  size_t authority_end = text.find_first_of("/?#", authority);
  if (authority_end == std::string::npos) authority_end = text.size();
  // The user information ends at the last "@" of the authority.
  const size_t at = text.rfind('@', authority_end - 1);
  if (at != std::string::npos && at >= authority) {
    const size_t colon = text.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      text.replace(colon + 1, at - colon - 1, "***");
      // The replacement changed the text's length, so the end of the authority is searched again
      // before the query is scanned.
      authority_end = text.find_first_of("/?#", authority);
      if (authority_end == std::string::npos) authority_end = text.size();
    }
  }
  // Query parameters: password=... up to the next "&" or "#".
  size_t query = text.find('?', authority_end);
  while (query != std::string::npos && query < text.size()) {
    const size_t start = query + 1;
    size_t end = text.find_first_of("&#", start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, 9, "password=") == 0 && end - start >= 9) {
      text.replace(start + 9, end - start - 9, "***");
      // Points just past the "***", the parameter's new end after the replacement.
      end = start + 12;
    }
    // The scan stops at the end of the text or at a fragment, which holds no parameters.
    if (end >= text.size() || text[end] == '#') break;
    query = end;
  }
  return text;
}

// CHAT_DATABASE_URL when set and not empty, else chat.db in --dir, else the default connection
// string; --dir together with the URL is refused.
StoreLocation SelectStore(const Arguments& arguments) {
  StoreLocation store;
  const std::string url = store::DatabaseUrlSetting();
  const auto dir = arguments.values.find("--dir");
  if (!url.empty()) {
    if (dir != arguments.values.end())
      throw UsageError("--dir cannot be used while CHAT_DATABASE_URL is set (it names the store: " +
                       MaskPassword(url) + ")");
    store.connection_string = url;
  } else if (dir != arguments.values.end()) {
    store.connection_string = store::SqliteStoreIn(dir->second);
  } else {
    store.connection_string = store::MessageStoreConnectionString();
  }
  // The masked form is made once here and used in every error message about this store.
  store.shown = MaskPassword(store.connection_string);
  store.postgres = store::IsPostgresConnectionString(store.connection_string);
  return store;
}

std::unique_ptr<store::StoreSession> OpenStore(const StoreLocation& store) {
  std::unique_ptr<store::StoreSession> session;
  // Opening runs inside WithStore, so a store failure during opening is already reported with the
  // masked store name.
  WithStore(store, [&] { session = store::OpenStoreSession(store.connection_string); });
  return session;
}

void WithStore(const StoreLocation& store, const std::function<void()>& work) {
  try {
    work();
  } catch (const store::StoreFailure& failure) {
    // Gives for instance "store chat.db: <description> (error 5)", the backend's number set apart
    // from the text.
    throw CommandFailure("store " + store.shown + ": " + platform::Utf16ToUtf8(failure.Description) +
                         " (error " + std::to_string(failure.Number) + ")");
  }
}

}  // namespace chat::admin
