// chat.fcgi: the board as a long-lived FastCGI responder; the listening
// socket is descriptor 0, as FastCGI process managers hand it over.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "board/cached_board.h"
#include "board/posting.h"
#include "gateway/fastcgi_responder.h"
#include "store/configured_store.h"
#include "store/connection_keeping.h"

namespace {

constexpr const char kUsage[] =
    "chat.fcgi is a FastCGI program: it serves the requests that arrive on the listening socket\n"
    "given to it as its standard input (descriptor 0). Start it with a FastCGI process manager,\n"
    "for example\n"
    "  spawn-fcgi -s /run/quarlix-chat/chat.sock -u www-data -g www-data -- /srv/chat/chat.fcgi\n"
    "or let the web server start it (lighttpd's mod_fastcgi with bin-path, Apache's mod_fcgid).\n"
    "Its store is CHAT_DATABASE_URL in its environment, else chat.db in %s.\n";

// Pages are kept (board/cached_board.h) unless CHAT_PAGE_CACHE=off in the
// environment, and only on SQLite: a PostgreSQL page is read in one round
// trip, and a version of its contents could be had only in another.
bool PageCacheWanted() {
  const char* setting = std::getenv("CHAT_PAGE_CACHE");
  if (setting != nullptr && std::string_view(setting) == "off") return false;
  return !chat::store::IsPostgresConnectionString(chat::store::DatabaseUrlSetting());
}

}  // namespace

int main() {
  if (!chat::gateway::IsFastCgiListener(0)) {
    std::fprintf(stderr, kUsage, chat::store::DefaultStoreDirectory().c_str());
    return 2;
  }
  chat::store::KeepConnectionsOpen();
  return chat::gateway::ServeFastCgiRequests(
      PageCacheWanted() ? chat::board::HandleBoardRequestFromCache : chat::board::HandleBoardRequest, 0);
}
