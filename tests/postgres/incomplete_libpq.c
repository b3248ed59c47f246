/* A libpq.so.5 that lacks one function the store calls (PQtransactionStatus)
   and fakes the rest: a connection that opens and a server that answers no
   statement. A store that looked the function up only when it first called
   it would do so while closing the failed session, in a destructor, and end
   the process instead of showing the error page. */
#include <libpq-fe.h>
#include <stddef.h>

/* A fake libpq whose connection calls all report success and whose statement calls all fail. No
   call reads its arguments, and none allocates: the connection handle, the option list and every
   text are static objects, so the free and finish calls do nothing. A caller can connect, poll to
   PGRES_POLLING_OK and see CONNECTION_OK. Its first statement fails to send, and any result it
   asks for is absent or PGRES_FATAL_ERROR. Every error, host and database text is the same
   no_server string. */
static char connection_stand_in;
/* Zero-initialised, so its single entry has a NULL keyword, which libpq callers read as the end of
   the option array: the parse yields no options. */
static PQconninfoOption no_options[1];
static char no_server[] = "the fake libpq has no server";

PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values, int expand_dbname) {
  (void)keywords, (void)values, (void)expand_dbname;
  /* The handle is only the address of a static char; nothing here dereferences it, and PQfinish
     leaves it alone. */
  return (PGconn*)&connection_stand_in;
}
PostgresPollingStatusType PQconnectPoll(PGconn* conn) { return (void)conn, PGRES_POLLING_OK; }
void PQfinish(PGconn* conn) { (void)conn; }
PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
  (void)conninfo;
  /* A NULL errmsg with a non-NULL result tells the caller the string parsed. */
  if (errmsg != NULL) *errmsg = NULL;
  return no_options;
}
void PQconninfoFree(PQconninfoOption* options) { (void)options; }
char* PQdb(const PGconn* conn) { return (void)conn, no_server; }
char* PQhost(const PGconn* conn) { return (void)conn, no_server; }
ConnStatusType PQstatus(const PGconn* conn) { return (void)conn, CONNECTION_OK; }
int PQsocket(const PGconn* conn) { return (void)conn, -1; }
char* PQerrorMessage(const PGconn* conn) { return (void)conn, no_server; }
int PQsetnonblocking(PGconn* conn, int arg) { return (void)conn, (void)arg, 0; }
int PQflush(PGconn* conn) { return (void)conn, 0; }
int PQisBusy(PGconn* conn) { return (void)conn, 0; }
int PQconsumeInput(PGconn* conn) { return (void)conn, 1; }
/* 0 is libpq's "could not send" value for each send call, so the caller then reads PQerrorMessage
   and gets no_server. */
int PQsendQuery(PGconn* conn, const char* query) { return (void)conn, (void)query, 0; }
int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes) {
  (void)conn, (void)stmtName, (void)query, (void)nParams, (void)paramTypes;
  return 0;
}
int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues,
                        const int* paramLengths, const int* paramFormats, int resultFormat) {
  (void)conn, (void)stmtName, (void)nParams, (void)paramValues, (void)paramLengths, (void)paramFormats,
      (void)resultFormat;
  return 0;
}
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
  (void)conn, (void)command, (void)nParams, (void)paramTypes, (void)paramValues, (void)paramLengths,
      (void)paramFormats, (void)resultFormat;
  return 0;
}
int PQsetSingleRowMode(PGconn* conn) { return (void)conn, 0; }
/* NULL means no further result, so a caller collecting results stops at once. */
PGresult* PQgetResult(PGconn* conn) { return (void)conn, NULL; }
ExecStatusType PQresultStatus(const PGresult* res) { return (void)res, PGRES_FATAL_ERROR; }
char* PQresultErrorField(const PGresult* res, int fieldcode) { return (void)res, (void)fieldcode, NULL; }
int PQntuples(const PGresult* res) { return (void)res, 0; }
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return (void)res, (void)tup_num, (void)field_num, no_server;
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return (void)res, (void)tup_num, (void)field_num, 0;
}
/* Frees nothing, because every pointer this library hands out is static storage. */
void PQclear(PGresult* res) { (void)res; }
void PQfreemem(void* ptr) { (void)ptr; }
