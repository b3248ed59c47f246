// The board as a long-lived process serves it: pages that no posting
// touches are kept in memory and served again while the store is provably
// unchanged.
#pragma once

#include <cstddef>

#include "board/page_cache.h"

namespace chat::board {

// At most this many bytes of pages, in at most this many pages, are kept:
// the first page and about sixty pages that paging names, at the size of
// ordinary pages (about 4 kB); a larger page is not kept.
inline constexpr std::size_t kCachedPageBytes = 256 * 1024;
inline constexpr std::size_t kCachedPages = 64;

// HandleBoardRequest for a process that keeps its store connections open
// (store::KeepConnectionsOpen). A request that posts is handled as
// HandleBoardRequest handles it, and every kept page is forgotten. Any other
// request is answered with the response kept for its SCRIPT_NAME and page
// start (RequestedPageStart) when the store's contents have not changed
// since that response was made (store::ContentVersion); else the page is
// made as HandleBoardRequest makes it and, unless it fails, kept. A store
// whose version cannot be read (PostgreSQL) is never served from memory.
// Failures are those of HandleBoardRequest, in the same order.
void HandleBoardRequestFromCache();

// The pages HandleBoardRequestFromCache keeps, for their figures.
const PageCache& KeptPages();

}  // namespace chat::board
