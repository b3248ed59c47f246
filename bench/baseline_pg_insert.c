/* The floor of a posting through a pooler: a minimal C program that connects
   with libpq, inserts one row into chat as the board does (text parameters,
   the local time, RETURNING id, committed on its own) and exits. */
#include <libpq-fe.h>
#include <stdio.h>
#include <time.h>

/* argv = CONNINFO NAME ADDRESS TEXT (UTF-8). */
int main(int argc, char** argv) {
  if (argc != 5) {
    fputs("usage: bench_baseline_pg_insert CONNINFO NAME ADDRESS TEXT\n", stderr);
    return 2;
  }
  char now[32];
  const time_t seconds = time(NULL);
  struct tm local;
  localtime_r(&seconds, &local);
  strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &local);
  PGconn* connection = PQconnectdb(argv[1]);
  if (PQstatus(connection) != CONNECTION_OK) {
    fprintf(stderr, "bench_baseline_pg_insert: %s", PQerrorMessage(connection));
    PQfinish(connection);
    return 1;
  }
  const char* values[4] = {argv[2], argv[3], argv[4], now};
  PGresult* result = PQexecParams(
      connection, "INSERT INTO chat (name, address, kakikomi, time) VALUES ($1, $2, $3, $4::timestamp) RETURNING id",
      4, NULL, values, NULL, NULL, 0);
  const int ok = PQresultStatus(result) == PGRES_TUPLES_OK;
  if (!ok) fprintf(stderr, "bench_baseline_pg_insert: %s", PQresultErrorMessage(result));
  PQclear(result);
  PQfinish(connection);
  return ok ? 0 : 1;
}
