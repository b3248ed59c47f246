// An SQLite file held by the test, statements run with the SQLite library.
#include "support/sqlite_database.h"

#include <stdexcept>

namespace chat::testing {

// kReadWrite opens only an existing file, so a mistyped path fails here instead of leaving a new
// empty file behind; kCreate adds SQLITE_OPEN_CREATE.
SqliteDatabase::SqliteDatabase(const std::string& path, Mode mode) {
  const int flags = mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY
                    : mode == Mode::kCreate ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                            : SQLITE_OPEN_READWRITE;
  store::SqliteOpening opening = store::OpenSqlite(path, flags);
  if (opening.code != SQLITE_OK) throw std::runtime_error(path + ": " + store::SqliteMessage(opening.db.get()));
  db_ = std::move(opening.db);
  // Waits up to 30 seconds on a lock held by a board process before a statement gives SQLITE_BUSY.
  sqlite3_busy_timeout(db_.get(), 30000);
}

std::vector<std::string> SqliteDatabase::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  const char* rest = sql.c_str();
  while (*rest != '\0') {
    sqlite3_stmt* prepared = nullptr;
    // prepare_v2 moves `rest` to just past the statement it compiled, so "A; B" runs A and then B.
    if (sqlite3_prepare_v2(db_.get(), rest, -1, &prepared, &rest) != SQLITE_OK)
      throw std::runtime_error(store::SqliteMessage(db_.get()));
    const store::SqliteStatementHandle statement(prepared);
    if (!statement) continue;  // only blanks or a comment were left
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
        if (i > 0) row += "|";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
        // The length comes from sqlite3_column_bytes, so values with NUL bytes stay whole; a NULL
        // adds nothing, e.g. (1, NULL, 'x') gives "1||x".
        if (text != nullptr) row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), i)));
      }
      rows.push_back(std::move(row));
    }
    // Any result other than SQLITE_DONE throws, and the rows gathered so far are dropped.
    if (step != SQLITE_DONE) throw std::runtime_error(store::SqliteMessage(db_.get()));
  }
  return rows;
}

std::vector<std::string> SqliteRows(const std::string& path, const std::string& sql, SqliteDatabase::Mode mode) {
  return SqliteDatabase(path, mode).Rows(sql);
}

}  // namespace chat::testing
