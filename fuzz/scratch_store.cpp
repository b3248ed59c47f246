// The fuzz targets' scratch store.
#include "scratch_store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "store/sqlite/sqlite_handle.h"
#include "store/sqlite/sqlite_store.h"

namespace chat::fuzzing {
namespace {

// Set by MakeScratchStore and read by RemoveScratch at exit; it is empty until then.
std::string scratch_directory;

void RemoveScratch() {
  std::error_code ignored;
  // The error_code overload reports a failed removal there instead of throwing while the process
  // exits.
  std::filesystem::remove_all(scratch_directory, ignored);
}

}  // namespace

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

std::string MakeScratchStore(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, so the name "chat-fuzz" gives
  // "/tmp/chat-fuzz-XXXXXX", whose six X's mkdtemp replaces in place.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "-XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  scratch_directory = pattern;
  // Registered only once scratch_directory holds the made path; each call registers again.
  std::atexit(RemoveScratch);
  const std::string path = scratch_directory + "/chat.db";
  store::CreateSqliteStore(path);
  const store::SqliteOpening store = store::OpenSqlite(path, SQLITE_OPEN_READWRITE);
  Check(store.code == SQLITE_OK, "sqlite3_open_v2");
  // The recursive query counts i from 1 to 25, inserting "n1", "a1", "t1" through "n25", "a25",
  // "t25", all with one fixed time.
  Check(sqlite3_exec(store.db.get(),
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
                     "INSERT INTO CHAT (Name, address, kakikomi, Time) "
                     "SELECT 'n' || i, 'a' || i, 't' || i, '2024-01-02 03:04:05' FROM n",
                     nullptr, nullptr, nullptr) == SQLITE_OK,
        "seed rows");
  setenv("CHAT_DATABASE_URL", path.c_str(), 1);
  return scratch_directory;
}

}  // namespace chat::fuzzing
