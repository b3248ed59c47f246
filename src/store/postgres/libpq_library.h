// libpq, loaded when the PostgreSQL store is first used: the functions the
// store calls, as one table of pointers resolved together.
//
// Linked as usual, libpq brings some twenty shared libraries (TLS, Kerberos,
// LDAP and theirs) that the dynamic loader maps at every start of a program,
// about 2.5 ms. The programs with the PostgreSQL store load it only when a
// PostgreSQL store is used, and a libpq that is missing or lacks a function
// becomes the store's error page (failure 08001) instead of a program that
// cannot start and answers nothing. Every function is resolved at that one
// load, so no later call (none in a destructor) can fail for want of one.
//
// The table's members have libpq's names but are no definitions of libpq's
// symbols: a program that also links libpq itself (the PostgreSQL tests) has
// exactly one definition of each.
#pragma once

#include <libpq-fe.h>

namespace chat::store::postgres {

// The libpq functions the store calls; a function the store starts to use
// is added here, and the compiler then refuses a call through a member the
// table lacks.
#define CHAT_LIBPQ_FUNCTIONS(X) \
  X(PQconnectStartParams)       \
  X(PQconnectPoll)              \
  X(PQfinish)                   \
  X(PQconninfoParse)            \
  X(PQconninfoFree)             \
  X(PQdb)                       \
  X(PQhost)                     \
  X(PQstatus)                   \
  X(PQtransactionStatus)        \
  X(PQsocket)                   \
  X(PQerrorMessage)             \
  X(PQsetnonblocking)           \
  X(PQflush)                    \
  X(PQisBusy)                   \
  X(PQconsumeInput)             \
  X(PQsendQuery)                \
  X(PQsendQueryParams)          \
  X(PQsendPrepare)              \
  X(PQsendQueryPrepared)        \
  X(PQsetSingleRowMode)         \
  X(PQgetResult)                \
  X(PQresultStatus)             \
  X(PQresultErrorField)         \
  X(PQntuples)                  \
  X(PQgetvalue)                 \
  X(PQgetlength)                \
  X(PQclear)                    \
  X(PQfreemem)

struct Libpq {
#define CHAT_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  CHAT_LIBPQ_FUNCTIONS(CHAT_LIBPQ_MEMBER)
#undef CHAT_LIBPQ_MEMBER
};

// libpq with every function of the table resolved, loaded at the first call
// in the process. Raises a StoreFailure with the number of SQLSTATE 08001
// (as when the server cannot be reached) saying that the client library
// cannot be loaded, when the library or any one function is missing; a
// later call then tries again.
const Libpq& LoadLibpq();

}  // namespace chat::store::postgres
