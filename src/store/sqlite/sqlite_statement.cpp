// Prepared statements and SQLite's failures, with the store's place.
#include "store/sqlite/sqlite_statement.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/utf8.h"

namespace chat::store::sqlite {
namespace {

// What the system shows wrong with the place of the store at `path`; empty
// when none holds.
std::string StorePlaceCondition(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  struct statvfs place {};
  if (statvfs(directory.c_str(), &place) == 0) {
    if ((place.f_flag & ST_RDONLY) != 0) return "the store's file system is read-only";
    if (place.f_bavail == 0) return "the store's disk is full";
  }
  if (access(directory.c_str(), W_OK) != 0) return "the store's directory is not writable";
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    return "files may grow to at most " + std::to_string(limit.rlim_cur) + " bytes";
  return {};
}

[[noreturn]] void RaiseSqliteFailure(sqlite3* db, int code) { throw SqliteFailure(db, code); }

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

StoreFailure SqliteFailure(sqlite3* db, int code, const std::string& path) {
  if (db == nullptr)
    return StoreFailure(code, platform::Utf8ToUtf16(sqlite3_errstr(code)), platform::FailureSource::kSqlite);
  const int number = sqlite3_extended_errcode(db);
  std::string message = sqlite3_errmsg(db);
  const int primary = number & 0xFF;
  if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
    const std::string condition = StorePlaceCondition(path);
    if (!condition.empty()) message += " (" + condition + ")";
  }
  return StoreFailure(number, platform::Utf8ToUtf16(message), platform::FailureSource::kSqlite);
}

StoreFailure SqliteFailure(sqlite3* db, int code) {
  const char* path = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  return SqliteFailure(db, code, path != nullptr ? path : "");
}

void Statement::Prepare(sqlite3* db, const char* sql) {
  db_ = db;
  last_name_ = nullptr;
  sqlite3_stmt* prepared = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
  stmt_.reset(prepared);
  if (rc != SQLITE_OK) RaiseSqliteFailure(db, rc);
}

bool Statement::PrepareUnlessTableMissing(sqlite3* db, const char* sql) {
  db_ = db;
  last_name_ = nullptr;
  sqlite3_stmt* prepared = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr);
  stmt_.reset(prepared);
  if (rc == SQLITE_ERROR && std::string_view(sqlite3_errmsg(db)).starts_with("no such table")) return false;
  if (rc != SQLITE_OK) RaiseSqliteFailure(db, rc);
  return true;
}

void Statement::BindInteger(const char* name, std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_.get(), Index(name), value));
}

void Statement::BindText(const char* name, const std::string& utf8) {
  Check(sqlite3_bind_text(stmt_.get(), Index(name), utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void Statement::BindBytes(const char* name, std::string_view bytes) {
  Check(sqlite3_bind_blob(stmt_.get(), Index(name), bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  StoreFailure failure = SqliteFailure(db_, rc);
  Reset();
  throw failure;
}

std::string_view Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::string_view Statement::Bytes(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_.get(), column));
  return bytes == nullptr ? std::string_view()
                          : std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

void Statement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

std::optional<std::int64_t> Statement::OptionalInteger() {
  std::optional<std::int64_t> result;
  if (Step()) result = Integer(0);
  Reset();
  return result;
}

int Statement::Index(const char* name) {
  if (name != last_name_) {
    last_index_ = sqlite3_bind_parameter_index(stmt_.get(), name);
    last_name_ = name;
  }
  return last_index_;
}

void Statement::Check(int rc) {
  if (rc != SQLITE_OK) RaiseSqliteFailure(db_, rc);
}

void Execute(sqlite3* db, const char* sql) {
  Statement s;
  s.Prepare(db, sql);
  s.Run();
}

}  // namespace chat::store::sqlite
