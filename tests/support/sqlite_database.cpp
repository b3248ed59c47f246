// An SQLite file held by the test, statements run with the SQLite library.
#include "support/sqlite_database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace chat::testing {

void SqliteDatabase::Close::operator()(sqlite3* handle) const { sqlite3_close(handle); }

SqliteDatabase::SqliteDatabase(const std::string& path, Mode mode) {
  const int flags = mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY
                    : mode == Mode::kCreate ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                            : SQLITE_OPEN_READWRITE;
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &opened, flags, nullptr);
  handle_.reset(opened);
  if (result != SQLITE_OK)
    throw std::runtime_error(path + ": " + (opened != nullptr ? sqlite3_errmsg(opened) : sqlite3_errstr(result)));
  sqlite3_busy_timeout(opened, 30000);
}

std::vector<std::string> SqliteDatabase::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  const char* rest = sql.c_str();
  while (*rest != '\0') {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle_.get(), rest, -1, &raw, &rest) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(handle_.get()));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    if (raw == nullptr) continue;  // only blanks or a comment were left
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        if (i > 0) row += "|";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
        if (text != nullptr) row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
      }
      rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(handle_.get()));
  }
  return rows;
}

std::vector<std::string> SqliteRows(const std::string& path, const std::string& sql, SqliteDatabase::Mode mode) {
  return SqliteDatabase(path, mode).Rows(sql);
}

}  // namespace chat::testing
