// The pages a long-lived process keeps: one version's, least recently used
// first to go.
#include "board/page_cache.h"

#include <algorithm>

namespace chat::board {

const std::string* PageCache::Find(const PageKey& key, const store::ContentVersion& version) {
  Follow(version);
  const auto found = std::find_if(pages_.begin(), pages_.end(), [&](const Page& page) { return page.key == key; });
  if (found == pages_.end()) return nullptr;
  // Rotating moves the found page to the front and shifts the pages before it back by one, so the
  // vector stays ordered most recently used first and the back is the next to go.
  std::rotate(pages_.begin(), found, found + 1);
  ++served_;
  return &pages_.front().response;
}

void PageCache::Keep(const PageKey& key, const store::ContentVersion& version, std::string_view response) {
  Follow(version);
  const auto same = std::find_if(pages_.begin(), pages_.end(), [&](const Page& page) { return page.key == key; });
  // An older page under the same key is dropped first, so its bytes stop counting against the
  // bound and no key is ever kept twice.
  if (same != pages_.end()) {
    bytes_ -= same->response.size();
    pages_.erase(same);
  }
  if (response.size() > max_bytes_ || max_pages_ == 0) return;
  // Pages are evicted from the back until the new response fits both bounds; for example, with
  // max_pages_ at 3 and three pages kept, one page goes.
  while (!pages_.empty() && (bytes_ + response.size() > max_bytes_ || pages_.size() >= max_pages_)) {
    bytes_ -= pages_.back().response.size();
    pages_.pop_back();
  }
  pages_.insert(pages_.begin(), Page{key, std::string(response)});
  bytes_ += response.size();
}

void PageCache::Clear() {
  pages_.clear();
  bytes_ = 0;
}

void PageCache::Follow(const store::ContentVersion& version) {
  // On the first call version_ is still empty and never equal to a version, so the empty cache is
  // cleared and the version is adopted.
  if (version_ == version) return;
  Clear();
  version_ = version;
}

}  // namespace chat::board
