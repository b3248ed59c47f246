// libpq, loaded when the board first calls it.
//
// Linked as usual, libpq brings some twenty shared libraries (TLS, Kerberos,
// LDAP and theirs) that the dynamic loader maps at every start of a program,
// about 2.5 ms. chat.cgi itself never links this file (it serves SQLite and
// hands PostgreSQL requests to chat-postgres.cgi); the programs that do link
// it load libpq only when a PostgreSQL store is used, and a libpq that is
// missing or broken on the server becomes the error page (failure 08001)
// instead of a program that cannot start and answers nothing.
//
// A function of libpq that the store starts to use must be added below; the
// link fails until it is.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>

#include "board/postgres_store.h"
#include "board/store_failure.h"
#include "platform/utf8.h"

namespace {

// libpq's address of `name`; raises a StoreFailure when libpq or
// the function cannot be loaded.
void* Resolve(const char* name) {
  static void* const library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  void* function = library != nullptr ? dlsym(library, name) : nullptr;
  if (function == nullptr) {
    const char* reason = dlerror();
    // As when the server cannot be reached: SQLSTATE 08001.
    throw chat::board::StoreFailure(
        chat::board::SqlStateNumber("08001"),
        chat::platform::Utf8ToUtf16(std::string("the PostgreSQL client library cannot be loaded: ") +
                                    (reason != nullptr ? reason : name)));
  }
  return function;
}

}  // namespace

// Each definition: libpq's function of the same name and type, resolved once.
#define CHAT_LIBPQ(result, name, parameters, arguments)                                    \
  result name parameters {                                                                  \
    static const auto function = reinterpret_cast<result(*) parameters>(Resolve(#name)); \
    return function arguments;                                                            \
  }

extern "C" {
CHAT_LIBPQ(PGconn*, PQconnectdbParams, (const char* const* keywords, const char* const* values, int expand_dbname),
           (keywords, values, expand_dbname))
CHAT_LIBPQ(void, PQfinish, (PGconn * conn), (conn))
CHAT_LIBPQ(PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg), (conninfo, errmsg))
CHAT_LIBPQ(void, PQconninfoFree, (PQconninfoOption * options), (options))
CHAT_LIBPQ(char*, PQdb, (const PGconn* conn), (conn))
CHAT_LIBPQ(char*, PQhost, (const PGconn* conn), (conn))
CHAT_LIBPQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn))
CHAT_LIBPQ(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn))
CHAT_LIBPQ(char*, PQerrorMessage, (const PGconn* conn), (conn))
CHAT_LIBPQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query))
CHAT_LIBPQ(PGresult*, PQexecParams,
           (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
            const int* paramLengths, const int* paramFormats, int resultFormat),
           (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
CHAT_LIBPQ(PGresult*, PQprepare, (PGconn * conn, const char* stmtName, const char* query, int nParams,
                                  const Oid* paramTypes),
           (conn, stmtName, query, nParams, paramTypes))
CHAT_LIBPQ(PGresult*, PQexecPrepared,
           (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,
            const int* paramLengths, const int* paramFormats, int resultFormat),
           (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
CHAT_LIBPQ(int, PQsendQueryParams,
           (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
            const int* paramLengths, const int* paramFormats, int resultFormat),
           (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))
CHAT_LIBPQ(int, PQsetSingleRowMode, (PGconn * conn), (conn))
CHAT_LIBPQ(PGresult*, PQgetResult, (PGconn * conn), (conn))
CHAT_LIBPQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res))
CHAT_LIBPQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))
CHAT_LIBPQ(int, PQntuples, (const PGresult* res), (res))
CHAT_LIBPQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
CHAT_LIBPQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num))
CHAT_LIBPQ(void, PQclear, (PGresult * res), (res))
CHAT_LIBPQ(void, PQfreemem, (void* ptr), (ptr))
}
