// Test support: an SQLite store file opened by the test itself, to seed it or
// to read back what the board stored.
#pragma once

#include <string>
#include <vector>

#include "store/sqlite/sqlite_handle.h"

namespace chat::testing {

class SqliteDatabase {
 public:
  enum class Mode { kReadWrite, kReadOnly, kCreate };

  // Opens the file at `path` (an existing one, except with kCreate) with a
  // busy timeout; throws std::runtime_error with SQLite's message.
  explicit SqliteDatabase(const std::string& path, Mode mode = Mode::kReadWrite);

  // Runs the statements of `sql` in turn; the rows they give as "col1|col2"
  // lines, every byte of each value. Throws with SQLite's message.
  std::vector<std::string> Rows(const std::string& sql);

 private:
  store::SqliteHandle db_;
};

// The rows of `sql` run on the store file at `path`, as SqliteDatabase::Rows.
std::vector<std::string> SqliteRows(const std::string& path, const std::string& sql,
                                    SqliteDatabase::Mode mode = SqliteDatabase::Mode::kReadWrite);

}  // namespace chat::testing
