// bench_fill: makes a message store of exactly N messages for the
// benchmarks, with Japanese names and texts of a few lines each.
//
// usage: bench_fill DB N
// A store that already holds messages 1..N (and perhaps postings added by an
// earlier benchmark run) is cut back to them; anything else is made anew as
// chat-admin makes a store, and filled in one transaction.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/utf8.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store_failure.h"

namespace {

constexpr const char* kFamilyNames[] = {"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村",
                                        "小林", "加藤", "吉田", "山田", "佐々木", "山口", "松本", "井上",
                                        "木村", "林",   "斎藤", "清水"};
constexpr const char* kGivenNames[] = {"太郎", "花子", "翔太", "陽菜", "大輝", "美咲", "健一",
                                       "由美", "拓也", "愛",   "蓮",   "結衣", "悠真", "さくら",
                                       "直樹", "恵",   "隆",   "真由美", "翼", "ｱｵｲ"};
constexpr const char* kRomaji[] = {"sato", "suzuki", "takahashi", "tanaka", "ito", "watanabe", "yamamoto",
                                   "nakamura", "kobayashi", "kato"};
constexpr const char* kLines[] = {
    "こんにちは。今日は朝から雨が降っていますね。",
    "昨日の集まりはとても楽しかったです。皆さんありがとうございました！",
    "駅前に新しいラーメン屋ができたそうです。誰か一緒に行きませんか？",
    "来週の会議の資料、まだ準備できていません……",
    "桜がきれいに咲いていました。写真を撮ったので今度お見せします。",
    "ﾃｽﾄ中です。半角カナも混ざっています。",
    "<b>太字</b>にはなりません & 記号もそのまま表示されます。",
    "電車が遅れていて、待ち合わせに１５分ほど遅れそうです。",
    "猫がキーボードの上で寝ています（笑）",
    "夏休みは北海道へ行く予定です。おすすめの場所があれば教えてください。",
    "新しいゲームを買いました。レベル上げが大変です。",
    "明日は早起きしなければならないので、今日はもう寝ます。おやすみなさい。"};

template <typename T, std::size_t N>
constexpr std::size_t Count(const T (&)[N]) {
  return N;
}

// Reports `what` failed with SQLite's message; gives the exit status.
int Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "bench_fill: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "cannot open");
  return 1;
}

bool Run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Message i's text: two to four lines, CR LF between them, as a browser's
// text area sends them.
std::string MessageText(std::uint64_t i) {
  std::string text;
  const std::uint64_t lines = 2 + i % 3;
  for (std::uint64_t k = 0; k < lines; ++k) {
    if (k > 0) text += "\r\n";
    text += kLines[(i * 7 + k * 5) % Count(kLines)];
  }
  return text;
}

// Cuts the store back to messages 1..N; false when it does not hold them.
bool CutBack(sqlite3* db, std::int64_t n) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*), max(id) FROM CHAT WHERE id <= :n", -1, &s, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int64(s, 1, n);
  const bool holds = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) == n &&
                     sqlite3_column_int64(s, 1) == n;
  sqlite3_finalize(s);
  if (!holds) return false;
  if (sqlite3_prepare_v2(db, "DELETE FROM CHAT WHERE id > :n", -1, &s, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_int64(s, 1, n);
  const bool done = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  return done && Run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Fills the new store `db` with messages 1..N.
int Fill(sqlite3* db, std::int64_t n) {
  // One transaction without a journal; the store goes back to WAL at the
  // end.
  if (!Run(db, "PRAGMA journal_mode = OFF") || !Run(db, "PRAGMA synchronous = OFF")) return Fail(db, "pragmas");
  if (!Run(db, "BEGIN")) return Fail(db, "begin");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO CHAT (id, Name, address, kakikomi, Time) "
                         "VALUES (:id, :Name, :address, :kakikomi, :Time)",
                         -1, &insert, nullptr) != SQLITE_OK)
    return Fail(db, "prepare");
  const std::time_t start = 1577836800;  // 2020-01-01 00:00:00 UTC
  for (std::int64_t id = 1; id <= n; ++id) {
    const auto i = static_cast<std::uint64_t>(id);
    const std::string name = std::string(kFamilyNames[i % Count(kFamilyNames)]) +
                             kGivenNames[(i / Count(kFamilyNames)) % Count(kGivenNames)];
    const std::string address = std::string(kRomaji[i % Count(kRomaji)]) + std::to_string(i % 997) + "@example.jp";
    const std::string text = MessageText(i);
    const std::time_t at = start + static_cast<std::time_t>(i) * 97;
    std::tm t{};
    gmtime_r(&at, &t);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, when, -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return Fail(db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (!Run(db, "COMMIT")) return Fail(db, "commit");
  if (!Run(db, "PRAGMA journal_mode = WAL")) return Fail(db, "WAL");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_fill DB N\n", stderr);
    return 2;
  }
  const std::int64_t n = std::atoll(argv[2]);
  if (n < 1) {
    std::fputs("bench_fill: N must be 1 or more\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, chat::store::kBusyTimeoutMilliseconds);
    if (CutBack(db, n)) {
      std::printf("%s: cut back to %lld messages\n", path.c_str(), static_cast<long long>(n));
      sqlite3_close_v2(db);
      return 0;
    }
  }
  sqlite3_close_v2(db);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
  try {
    chat::store::CreateSqliteStore(path);
  } catch (const chat::store::StoreFailure& failure) {
    std::fprintf(stderr, "bench_fill: %s: %s\n", path.c_str(), chat::platform::Utf16ToUtf8(failure.Description).c_str());
    return 1;
  }
  db = nullptr;
  const int status =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK ? Fill(db, n) : Fail(db, argv[1]);
  if (status == 0) std::printf("%s: filled with %lld messages\n", path.c_str(), static_cast<long long>(n));
  sqlite3_close_v2(db);
  return status;
}
