// The board's pages kept in memory by a long-lived process, served again
// while the store is provably unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_session.h"

namespace chat::board {

// Everything a board page's bytes depend on besides the store's contents:
// the request's SCRIPT_NAME (both forms post to it) and where the page starts
// (RequestedPageStart: the paging input as decoded; B3 and B2 with the same
// number give the same page). Settings are fixed when the program is built.
struct PageKey {
  std::u16string script_name;
  std::optional<double> start;
  bool operator==(const PageKey&) const = default;
};

// Whole responses by PageKey, all of one version of the store's contents;
// at most `max_bytes` of responses and `max_pages` of them, the least
// recently used making room.
class PageCache {
 public:
  PageCache(std::size_t max_bytes, std::size_t max_pages) : max_bytes_(max_bytes), max_pages_(max_pages) {}

  // The response kept for `key` while the store is at `version`; null when
  // there is none. A version other than the pages' forgets them all.
  const std::string* Find(const PageKey& key, const store::ContentVersion& version);
  // Keeps `response` for `key`, read at `version`: a page read after the
  // version is kept under it, since any commit after that changes the
  // version that Find is then given. A response larger than the bound is
  // not kept.
  void Keep(const PageKey& key, const store::ContentVersion& version, std::string_view response);
  // Forgets every page.
  void Clear();

  std::size_t pages() const { return pages_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Responses Find has given.
  std::uint64_t served() const { return served_; }

 private:
  struct Page {
    PageKey key;
    std::string response;
  };
  void Follow(const store::ContentVersion& version);

  std::size_t max_bytes_;
  std::size_t max_pages_;
  std::optional<store::ContentVersion> version_;
  // The most recently used first.
  std::vector<Page> pages_;
  std::size_t bytes_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace chat::board
