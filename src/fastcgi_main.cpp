// chat.fcgi: the board as a long-lived FastCGI responder; the listening
// socket is descriptor 0, as FastCGI process managers hand it over.
#include <cstdio>

#include "board/posting.h"
#include "board/sqlite_store.h"
#include "gateway/fastcgi_responder.h"

namespace {

constexpr const char kUsage[] =
    "chat.fcgi is a FastCGI program: it serves the requests that arrive on the listening socket\n"
    "given to it as its standard input (descriptor 0). Start it with a FastCGI process manager,\n"
    "for example\n"
    "  spawn-fcgi -s /run/chat/chat.sock -u www-data -g www-data -- /srv/chat/chat.fcgi\n"
    "or let the web server start it (lighttpd's mod_fastcgi with bin-path, Apache's mod_fcgid).\n"
    "Its store is chat.db beside it, or CHAT_DATABASE_URL in its environment.\n";

}  // namespace

int main() {
  if (!chat::gateway::IsFastCgiListener(0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  chat::board::KeepSqliteStoreOpen();
  return chat::gateway::ServeFastCgiRequests(chat::board::HandleBoardRequest, 0);
}
