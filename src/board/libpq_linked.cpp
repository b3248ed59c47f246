// libpq linked into the program (chat-postgres.cgi, from Debian's archives):
// the store's function table holds the linked functions themselves.
//
// A process that serves one request cannot afford what loading the shared
// libpq costs: it maps some twenty libraries (TLS, Kerberos, LDAP, SASL and
// theirs) and binds their symbols, about 12 million instructions, twenty
// times a whole SQLite page. Linked in, libpq brings only what the program
// calls, without GSSAPI and LDAP (libpq_refused_services.cpp). Nothing is
// looked up, so loading cannot fail.
#include "board/libpq_library.h"

namespace chat::board {
namespace {

constexpr Libpq kLinked = {
#define CHAT_LIBPQ_LINKED(name) .name = &::name,
    CHAT_LIBPQ_FUNCTIONS(CHAT_LIBPQ_LINKED)
#undef CHAT_LIBPQ_LINKED
    .refused_services = "(this program links libpq without GSSAPI and LDAP: docs/POSTGRESQL.md)",
};

}  // namespace

const Libpq& LoadLibpq() { return kLinked; }

}  // namespace chat::board
