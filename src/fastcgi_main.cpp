// chat.fcgi: the board as a long-lived FastCGI responder; the listening
// socket is descriptor 0, as FastCGI process managers hand it over.
#include <cstdio>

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

}  // namespace

int main() {
  if (!chat::gateway::IsFastCgiListener(0)) {
    std::fprintf(stderr, kUsage, chat::store::DefaultStoreDirectory().c_str());
    return 2;
  }
  chat::store::KeepConnectionsOpen();
  return chat::gateway::ServeFastCgiRequests(chat::board::HandleBoardRequest, 0);
}
