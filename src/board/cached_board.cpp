// The board page served from the process's page cache.
#include "board/cached_board.h"

#include <optional>

#include "board/message_list.h"
#include "board/page_frame.h"
#include "board/posting.h"
#include "gateway/gateway_state.h"
#include "gateway/response_output.h"
#include "platform/standard_handles.h"
#include "store/configured_store.h"
#include "store/message_store.h"

namespace chat::board {
namespace {

PageCache process_pages(kCachedPageBytes, kCachedPages);

// The version of the store's contents now. The page opens the same store
// first of all, so a store that cannot be opened fails here as the page
// would.
std::optional<store::ContentVersion> StoreContentsVersion() {
  store::Connection connection;
  connection.Open(store::MessageStoreConnectionString(), u"", u"", store::adConnectUnspecified);
  std::optional<store::ContentVersion> version = connection.ContentsVersion();
  connection.Close();
  return version;
}

}  // namespace

const PageCache& KeptPages() { return process_pages; }

void HandleBoardRequestFromCache() {
  PageCache& cache = process_pages;
  if (IsPosting()) {
    cache.Clear();
    HandleBoardRequest();
    return;
  }
  const PageKey key{gateway::Gateway.SCRIPT_NAME, RequestedPageStart()};
  const std::optional<store::ContentVersion> version = StoreContentsVersion();
  if (!version) {
    RenderBoard();
    return;
  }
  if (const std::string* kept = cache.Find(key, *version)) {
    platform::WriteHandle(gateway::Gateway.StdOutput, *kept);
    return;
  }
  RenderBoard();
  cache.Keep(key, *version, gateway::HeldResponseBytes());
}

}  // namespace chat::board
