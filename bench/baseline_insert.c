/* The floor of a posting: a process that opens the message store with the
   board's settings (WAL kept in the file, synchronous FULL, 30 s busy
   timeout) and inserts one message durably, then exits. Given a count, it
   keeps the store open and inserts that many, one durable transaction each,
   as a long-lived FastCGI process would, and prints the rate. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int Fail(sqlite3* db, const char* what) {
  fprintf(stderr, "bench_baseline_insert: %s: %s\n", what, db ? sqlite3_errmsg(db) : "cannot open");
  sqlite3_close_v2(db);
  return 1;
}

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* argv = DB NAME ADDRESS TEXT [COUNT] (UTF-8); inserts COUNT rows
   (default 1) into CHAT with the local time now, each in one durable
   transaction; with COUNT given, prints "inserts/s: R" to standard output. */
int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fputs("usage: bench_baseline_insert DB NAME ADDRESS TEXT [COUNT]\n", stderr);
    return 2;
  }
  const long count = argc == 6 ? strtol(argv[5], NULL, 10) : 1;
  if (count < 1) {
    fputs("bench_baseline_insert: COUNT must be at least 1\n", stderr);
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK)
    return Fail(db, "open");
  sqlite3_busy_timeout(db, 30000);
  if (sqlite3_exec(db, "PRAGMA synchronous = FULL", NULL, NULL, NULL) != SQLITE_OK) return Fail(db, "pragma");
  char when[32];
  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  sqlite3_stmt* insert = NULL;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO CHAT (Name, address, kakikomi, Time) "
                         "VALUES (:Name, :address, :kakikomi, :Time)",
                         -1, &insert, NULL) != SQLITE_OK)
    return Fail(db, "prepare");
  sqlite3_bind_text(insert, 1, argv[2], -1, SQLITE_STATIC);
  sqlite3_bind_text(insert, 2, argv[3], -1, SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, argv[4], -1, SQLITE_STATIC);
  sqlite3_bind_text(insert, 4, when, -1, SQLITE_STATIC);
  const double start = Seconds();
  for (long i = 0; i < count; ++i) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", NULL, NULL, NULL) != SQLITE_OK) return Fail(db, "begin");
    if (sqlite3_step(insert) != SQLITE_DONE) return Fail(db, "insert");
    sqlite3_reset(insert);
    if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) return Fail(db, "commit");
  }
  const double elapsed = Seconds() - start;
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  if (argc == 6) printf("inserts/s: %.2f\n", (double)count / elapsed);
  return 0;
}
