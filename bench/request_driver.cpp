// bench_requests: the benchmark of whole processes. Runs chat.cgi as a web
// server does (CGI environment, body on standard input, standard output a
// pipe read to the end) beside what it is measured against, in interleaved
// rounds so that the machine's load falls on all alike, and prints medians
// and ratios. Checks every page it times.
//
// usage:
//   bench_requests sqlite RUNS BINDIR STOREDIR...
//     chat.cgi on SQLite against the baseline programs in BINDIR
//     (bench_baseline_page, bench_baseline_page_static, bench_baseline_insert;
//     peak memory through bench_rss_probe); each STOREDIR holds chat.cgi and
//     a chat.db with messages 1..N (bench_fill), N read from the store.
//   bench_requests postgres RUNS CGI NAME URL [NAME URL]...
//     a first page and a posting, a new process each, on the SQLite store
//     beside CGI and on each PostgreSQL URL, named NAME in the table
//     (PGPASSFILE passed on).
//   bench_requests pooled RUNS CGI BASELINE PEER_URL SCRAM_URL PEER_CONNINFO SCRAM_CONNINFO
//     the board through pgbouncer (a login by peer and one by SCRAM password)
//     against the same page on SQLite beside CGI, and postings against
//     BASELINE (bench_baseline_pg_insert) inserting the same row through the
//     same pgbouncer; and a process that only loads libpq.
//   bench_requests floor RUNS FLOOR CGI[,CGI...] DB...
//     the first page and a deep page (the oldest messages) of each SQLite
//     store DB (messages 1..N), each chat.cgi given against FLOOR (a program
//     that writes as many bytes in one write), all in one round, the order
//     turning from round to round.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/code_page_932.h"
#include "platform/utf8.h"

namespace {

struct Run {
  double milliseconds = 0;
  double cpu_milliseconds = 0;  // user + system
  long minor_faults = 0;
  long max_rss_kb = 0;
  std::string output;
};

// Runs `argv` with exactly `environment`, feeds `body` to its
// standard input, reads its standard output to the end and waits for it;
// the time covers all of that. Exits the driver when the program cannot run
// or, unless `may_fail` (its standard error then discarded), ends with
// another status than 0.
Run Execute(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& body, bool may_fail = false) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // A program expected to fail says why on its standard error: not here.
  if (may_fail) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  Run run;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(rc));
    std::exit(1);
  }
  // Bodies are far below the pipe's capacity, so this cannot block.
  if (!body.empty() && write(in[1], body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
    std::perror("write body");
    std::exit(1);
  }
  close(in[1]);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  run.milliseconds = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  run.max_rss_kb = usage.ru_maxrss;
  run.minor_faults = usage.ru_minflt;
  run.cpu_milliseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  if (!may_fail && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    std::fprintf(stderr, "%s ended with status %d\n", args[0], status);
    std::exit(1);
  }
  return run;
}

// UTF-8 text as a browser sends it in a form: code page 932 bytes,
// %-escaped (letters, digits and "*-._" plain, space as "+").
std::string FormEscape(const std::string& utf8) {
  const std::string bytes = chat::platform::EncodeCodePage932(chat::platform::Utf8ToUtf16(utf8));
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) != 0 || std::strchr("*-._", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

std::string Cp932(const std::string& utf8) {
  return chat::platform::EncodeCodePage932(chat::platform::Utf8ToUtf16(utf8));
}

std::vector<std::string> CgiEnvironment(const std::string& method, std::size_t body_length) {
  std::vector<std::string> env = {"GATEWAY_INTERFACE=CGI/1.1",
                                  "SERVER_SOFTWARE=bench",
                                  "SERVER_NAME=127.0.0.1",
                                  "SERVER_PORT=8080",
                                  "SERVER_PROTOCOL=HTTP/1.1",
                                  "REMOTE_ADDR=127.0.0.1",
                                  "SCRIPT_NAME=/chat.cgi",
                                  "QUERY_STRING=",
                                  "HTTP_ACCEPT=text/html",
                                  "HTTP_USER_AGENT=Mozilla/5.0 (bench)",
                                  "PATH=/usr/bin:/bin",
                                  "REQUEST_METHOD=" + method};
  if (method == "POST") {
    env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    env.push_back("CONTENT_LENGTH=" + std::to_string(body_length));
  }
  return env;
}

long long NewestId(const std::string& store) {
  sqlite3* db = nullptr;
  long long id = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT max(id) FROM CHAT", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    id = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return id;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value that 90% of `values` do not exceed.
double Percentile90(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[std::max<std::size_t>(values.size() * 9 / 10, 1) - 1];
}

// A heading id as the page writes it: at least four digits.
std::string HeadingId(long long id) {
  char text[32];
  std::snprintf(text, sizeof text, "NO.%04lld", id);
  return text;
}

// Exits the driver unless `output` is a board page whose first
// message is `first_id` (any first message when first_id is 0), or, when
// first_id is kErrorPage, unless it ends with the internal-error page.
constexpr long long kErrorPage = -1;
void CheckPage(const std::string& output, long long first_id, const char* what) {
  static const std::string error_title = Cp932("内部エラー");
  const bool ends = output.size() >= 16 && output.compare(output.size() - 16, 16, "</BODY></HTML>\r\n") == 0;
  if (first_id == kErrorPage) {
    // The error page stands alone, with a failure's status.
    if (output.rfind("Status: ", 0) == 0 && output.rfind("Status: 200", 0) != 0 &&
        output.find(error_title) != std::string::npos && ends)
      return;
    std::fprintf(stderr, "%s: chat.cgi did not write the error page:\n%s\n", what, output.c_str());
    std::exit(1);
  }
  const std::size_t heading = output.find("<HR><SMALL>NO.");
  const bool ok = output.rfind("Status: 200 OK\r\n", 0) == 0 && output.find(error_title) == std::string::npos &&
                  output.find("</BODY></HTML>\r\n") != std::string::npos && heading != std::string::npos &&
                  (first_id == 0 || output.compare(heading + 11, HeadingId(first_id).size() + 1,
                                                   HeadingId(first_id) + "\x81") == 0);
  if (!ok) {
    std::fprintf(stderr, "%s: chat.cgi did not write the expected page:\n%s\n", what, output.c_str());
    std::exit(1);
  }
}

struct Case {
  std::string name;
  std::string method;
  std::string body;
  long long first_id;  // of the page; 0 for a posting, kErrorPage for the error page
  bool posting;
};

struct Row {
  long long messages;
  std::string name;
  std::size_t bytes;
  double target, baseline, ratio;              // wall-clock medians, and of the pairwise ratios
  double target_cpu, baseline_cpu, cpu_ratio;  // user + system time
  double floor_static;
  long target_rss, baseline_rss;
  double target_faults, baseline_faults;
};

// Peak resident memory of `argv` in KB, the largest of a few runs through
// the probe.
long PeakRss(const std::string& probe, std::vector<std::string> argv, const std::vector<std::string>& env,
             const std::string& body) {
  char result[] = "/tmp/bench_rss_XXXXXX";
  const int fd = mkstemp(result);
  if (fd < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  close(fd);
  argv.insert(argv.begin(), {probe, result});
  long peak = 0;
  for (int i = 0; i < 3; ++i) {
    Execute(argv, env, body);
    FILE* file = std::fopen(result, "r");
    long kb = 0;
    if (file == nullptr || std::fscanf(file, "%ld", &kb) != 1) {
      std::fprintf(stderr, "no peak memory from %s\n", probe.c_str());
      std::exit(1);
    }
    std::fclose(file);
    peak = std::max(peak, kb);
  }
  unlink(result);
  return peak;
}

// The posting every subcommand sends, as the board's form sends it.
const std::string kPostingName = "山田太郎", kPostingAddress = "taro@example.jp",
                  kPostingText = "ベンチマークからの書き込みです。\r\n二行目もあります（ﾃｽﾄ）。";

// Visitor `visitor`'s posting: each posting comes from a visitor of its own
// with a message of its own, as the posting rules (an interval per address,
// no duplicates) let many visitors' postings through; every body has the
// same length.
std::string PostingBody(int visitor) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", visitor % 1000000);
  return "name=" + FormEscape(kPostingName) + "&address=" + FormEscape(kPostingAddress) +
         "&kakikomi=" + FormEscape(kPostingText) + digits + "&B1=" + FormEscape("発言する");
}

// Makes `body` and the request's `env` those of the next visitor's posting.
void NextVisitor(std::string& body, std::vector<std::string>& env) {
  static int visitors = 0;
  const int visitor = ++visitors;
  body = PostingBody(visitor);
  for (std::string& variable : env)
    if (variable.starts_with("REMOTE_ADDR="))
      variable = "REMOTE_ADDR=198.18." + std::to_string(visitor / 256 % 256) + "." + std::to_string(visitor % 256);
}

// chat.cgi on SQLite against the baseline programs.
int MeasureSqlite(int runs, const std::string& bin, const std::vector<std::string>& store_dirs) {
  const std::string probe = bin + "/bench_rss_probe";
  const std::string older_button = "B3=" + FormEscape("次の発言を読む");
  const std::string newer_button = "B2=" + FormEscape("前の発言を読む");
  const std::string &name = kPostingName, &address = kPostingAddress, &text = kPostingText;
  const std::string posting = PostingBody(0);

  // One subject per store and request; every round of a request runs it on
  // every store, so that a change of load between stores cannot pass for a
  // cost of the table's size.
  struct Subject {
    long long messages;
    Case request;
    std::string cgi, store;
    std::vector<std::string> env, floor, floor_static;
    std::size_t bytes;
    std::vector<double> target, baseline, ratios, target_cpu, baseline_cpu, cpu_ratios, statics, target_faults,
        baseline_faults;
  };
  std::vector<std::vector<Subject>> requests(5);
  for (const std::string& dir : store_dirs) {
    const std::string cgi = dir + "/chat.cgi", store = dir + "/chat.db";
    const long long n = NewestId(store);
    if (n < 20) {
      std::fprintf(stderr, "%s holds %lld messages; 20 or more are needed\n", store.c_str(), n);
      return 1;
    }
    const long long middle = n / 2;
    const std::vector<Case> cases = {
        {"first page", "GET", "", n, false},
        {"older page (B3, previous=15)", "POST", "previous=15&" + older_button, 15, false},
        {"newer page (B2, next=N/2)", "POST", "next=" + std::to_string(middle) + "&" + newer_button, middle, false},
        {"error page (B3, previous=15.5)", "POST", "previous=15.5&" + older_button, kErrorPage, false},
        {"posting", "POST", posting, 0, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      Subject subject{n, c, cgi, store, CgiEnvironment(c.method, c.body.size()), {}, {}, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}};
      requests[i].push_back(std::move(subject));
    }
  }

  std::vector<Row> rows;
  for (std::vector<Subject>& subjects : requests) {
    for (Subject& x : subjects) {
      // One run first, unmeasured: checks the page and sizes the baseline.
      if (x.request.posting) NextVisitor(x.request.body, x.env);
      const Run first = Execute({x.cgi}, x.env, x.request.body);
      CheckPage(first.output, x.request.first_id, x.request.name.c_str());
      x.bytes = first.output.size();
      x.floor = x.request.posting
                    ? std::vector<std::string>{bin + "/bench_baseline_insert", x.store, name, address, text}
                    : std::vector<std::string>{bin + "/bench_baseline_page", std::to_string(x.bytes)};
      x.floor_static = {bin + "/bench_baseline_page_static", std::to_string(x.bytes)};
      Execute(x.floor, x.env, "");
    }
    for (int r = 0; r < runs; ++r) {
      for (Subject& x : subjects) {
        // Alternate the order so that neither side always runs first.
        if (x.request.posting) NextVisitor(x.request.body, x.env);
        Run t, b, s;
        if (r % 2 == 0) {
          t = Execute({x.cgi}, x.env, x.request.body);
          b = Execute(x.floor, x.env, "");
          s = Execute(x.floor_static, x.env, "");
        } else {
          s = Execute(x.floor_static, x.env, "");
          b = Execute(x.floor, x.env, "");
          t = Execute({x.cgi}, x.env, x.request.body);
        }
        CheckPage(t.output, x.request.posting ? 0 : x.request.first_id, x.request.name.c_str());
        x.target.push_back(t.milliseconds);
        x.baseline.push_back(b.milliseconds);
        x.statics.push_back(s.milliseconds);
        x.ratios.push_back(t.milliseconds / b.milliseconds);
        x.target_cpu.push_back(t.cpu_milliseconds);
        x.baseline_cpu.push_back(b.cpu_milliseconds);
        x.target_faults.push_back(static_cast<double>(t.minor_faults));
        x.baseline_faults.push_back(static_cast<double>(b.minor_faults));
        x.cpu_ratios.push_back(t.cpu_milliseconds / std::max(b.cpu_milliseconds, 0.001));
      }
    }
    for (Subject& x : subjects) {
      const long target_rss = PeakRss(probe, {x.cgi}, x.env, x.request.body);
      const long baseline_rss = PeakRss(probe, x.floor, x.env, "");
      rows.push_back({x.messages, x.request.name, x.bytes, Median(x.target), Median(x.baseline), Median(x.ratios),
                      Median(x.target_cpu), Median(x.baseline_cpu), Median(x.cpu_ratios), Median(x.statics),
                      target_rss, baseline_rss, Median(x.target_faults), Median(x.baseline_faults)});
      std::fprintf(stderr, "  %lld messages, %s: %.3f ms (baseline %.3f ms)\n", x.messages, x.request.name.c_str(),
                   rows.back().target, rows.back().baseline);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.messages < b.messages; });

  std::printf("\nWhole-process requests: medians of %d interleaved runs each\n\n", runs);
  std::printf("| messages | request | bytes | chat.cgi ms | baseline ms | ratio | chat.cgi CPU ms | baseline CPU ms "
              "| CPU ratio | static C ms | chat.cgi peak RSS KB | baseline peak RSS KB | chat.cgi faults | baseline faults |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& r : rows)
    std::printf("| %lld | %s | %zu | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.3f | %ld | %ld | %.0f | %.0f |\n",
                r.messages, r.name.c_str(), r.bytes, r.target, r.baseline, r.ratio, r.target_cpu, r.baseline_cpu,
                r.cpu_ratio, r.floor_static, r.target_rss, r.baseline_rss, r.target_faults, r.baseline_faults);
  std::printf(
      "\nms: wall clock from spawn to the end of wait4, the output read to the end. ratio: median over the runs "
      "of\nchat.cgi's time / its baseline's in the same round. CPU: user + system time from wait4. baseline: a "
      "minimal\nC program (linked as cc links by default) that writes the same bytes; for a posting, one that "
      "inserts the\nsame row durably. static C: the page baseline linked statically. Peak RSS: ru_maxrss, "
      "largest of 3 runs.\nfaults: minor page faults (ru_minflt), median; the kernel work of starting a process "
      "is mostly these.\n");

  // The same request on each larger store against the smallest.
  std::map<std::string, const Row*> smallest;
  for (const Row& r : rows) {
    const Row*& small = smallest[r.name];
    if (small == nullptr || r.messages < small->messages) small = &r;
  }
  std::printf("\n| request | messages | time / time at %lld messages | CPU / CPU at %lld messages | ratio / ratio "
              "at %lld messages |\n|---|---:|---:|---:|---:|\n",
              rows.front().messages, rows.front().messages, rows.front().messages);
  for (const Row& r : rows) {
    const Row* small = smallest[r.name];
    if (&r != small)
      std::printf("| %s | %lld | %.2f | %.2f | %.2f |\n", r.name.c_str(), r.messages, r.target / small->target,
                  r.target_cpu / small->target_cpu, r.ratio / small->ratio);
  }
  return 0;
}

// What one kind of process in the rounds runs, and how its run is checked.
struct ProcessKind {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string body;
  enum class Check { kPage, kExitStatus, kNone } check = Check::kPage;
  // A board's posting, sent by a new visitor each run.
  bool posting = false;
};

// Runs every kind once per round for `runs` rounds; gives each kind's times
// in milliseconds. Exits the driver when a page is the error page.
std::vector<std::vector<double>> RunRounds(int runs, const std::vector<ProcessKind>& kinds) {
  std::vector<std::vector<double>> times(kinds.size());
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      ProcessKind kind = kinds[k];
      if (kind.posting) NextVisitor(kind.body, kind.environment);
      const Run run = Execute(kind.argv, kind.environment, kind.body, kind.check == ProcessKind::Check::kNone);
      if (kind.check == ProcessKind::Check::kPage) CheckPage(run.output, 0, kind.name.c_str());
      times[k].push_back(run.milliseconds);
    }
  }
  return times;
}

// A first page and a posting through `cgi` with the store `url` (the SQLite
// store beside `cgi` when empty).
std::vector<ProcessKind> BoardKinds(const std::string& label, const std::string& cgi, const std::string& url,
                                    bool password_file) {
  const std::string body = PostingBody(0);
  std::vector<ProcessKind> kinds = {
      {"first page, " + label, {cgi}, CgiEnvironment("GET", 0), ""},
      {"posting, " + label, {cgi}, CgiEnvironment("POST", body.size()), body, ProcessKind::Check::kPage, true}};
  for (ProcessKind& kind : kinds) {
    if (!url.empty()) kind.environment.push_back("CHAT_DATABASE_URL=" + url);
    const char* passwords = std::getenv("PGPASSFILE");
    if (password_file && passwords != nullptr) kind.environment.push_back(std::string("PGPASSFILE=") + passwords);
  }
  return kinds;
}

void PrintTimes(int runs, const std::vector<ProcessKind>& kinds, const std::vector<std::vector<double>>& times) {
  std::printf("| request (a new process each, %d interleaved rounds) | median ms | p90 ms |\n|---|---:|---:|\n", runs);
  for (std::size_t k = 0; k < kinds.size(); ++k)
    std::printf("| %s | %.2f | %.2f |\n", kinds[k].name.c_str(), Median(times[k]), Percentile90(times[k]));
}

// The ratio of the medians of kinds `over` and `under`.
void PrintRatio(const std::vector<ProcessKind>& kinds, const std::vector<std::vector<double>>& times,
                std::size_t over, std::size_t under) {
  std::printf("| %s / %s | **%.2f** |\n", kinds[over].name.c_str(), kinds[under].name.c_str(),
              Median(times[over]) / Median(times[under]));
}

// The board on each PostgreSQL URL (after its name) against the same board
// on SQLite.
int MeasurePostgres(int runs, const std::string& cgi, const std::vector<std::string>& named_urls) {
  std::vector<ProcessKind> kinds = BoardKinds("SQLite", cgi, "", false);
  for (std::size_t i = 0; i + 1 < named_urls.size(); i += 2) {
    std::vector<ProcessKind> more = BoardKinds(named_urls[i], cgi, named_urls[i + 1], true);
    kinds.insert(kinds.end(), more.begin(), more.end());
  }
  const std::vector<std::vector<double>> times = RunRounds(runs, kinds);
  PrintTimes(runs, kinds, times);
  std::printf("\n| ratio of medians | |\n|---|---:|\n");
  for (std::size_t k = 2; k < kinds.size(); ++k) PrintRatio(kinds, times, k, k % 2);
  return 0;
}

// The board through pgbouncer against SQLite and against a minimal libpq
// program.
int MeasurePooled(int runs, const std::string& cgi, const std::string& baseline, const std::string& peer_url,
                  const std::string& scram_url, const std::string& peer_conninfo, const std::string& scram_conninfo) {
  std::vector<std::string> passwords;
  if (const char* file = std::getenv("PGPASSFILE")) passwords.push_back(std::string("PGPASSFILE=") + file);
  const auto insert = [&](const std::string& name, const std::string& conninfo) {
    return ProcessKind{name, {baseline, conninfo, "bench", "b@x", "こんにちは"}, passwords, "",
                       ProcessKind::Check::kExitStatus};
  };
  const std::vector<ProcessKind> sqlite = BoardKinds("SQLite", cgi, "", false);
  const std::vector<ProcessKind> peer = BoardKinds("pgbouncer socket, peer", cgi, peer_url, false);
  const std::vector<ProcessKind> scram = BoardKinds("pgbouncer socket, SCRAM", cgi, scram_url, true);
  const std::vector<ProcessKind> kinds = {
      // Fails to connect to a socket that does not exist: a process start
      // and libpq's loading, nothing sent.
      {"a process that loads libpq and sends nothing", {baseline, "host=/nonexistent dbname=chat", "a", "b", "c"},
       passwords, "", ProcessKind::Check::kNone},
      sqlite[0], peer[0], scram[0],
      peer[1], insert("libpq insert, pgbouncer socket, peer", peer_conninfo),
      scram[1], insert("libpq insert, pgbouncer socket, SCRAM", scram_conninfo),
  };
  const std::vector<std::vector<double>> times = RunRounds(runs, kinds);
  PrintTimes(runs, kinds, times);
  std::printf("\n| ratio of medians | |\n|---|---:|\n");
  PrintRatio(kinds, times, 2, 1);
  PrintRatio(kinds, times, 3, 1);
  PrintRatio(kinds, times, 4, 5);
  PrintRatio(kinds, times, 6, 7);
  return 0;
}

// The first and a deep page of each store through each chat.cgi in
// `programs` against `floor`, which writes the same number of bytes.
int MeasureFloor(int runs, const std::string& floor, const std::vector<std::string>& programs,
                 const std::vector<std::string>& stores) {
  const std::string older_button = "B3=" + FormEscape("次の発言を読む");
  struct Subject {
    std::string what;
    std::vector<std::string> environment;
    std::string body;
    long long first_id = 0;
    std::vector<std::vector<double>> times;  // one per program, then the floor's
    std::vector<std::vector<double>> ratios;  // one per program
    std::size_t bytes = 0;
  };
  std::vector<Subject> subjects;
  for (const std::string& store : stores) {
    const long long n = NewestId(store);
    if (n < 20) {
      std::fprintf(stderr, "%s holds %lld messages; 20 or more are needed\n", store.c_str(), n);
      return 1;
    }
    const auto add = [&](const std::string& what, const std::string& method, const std::string& body,
                         long long first_id) {
      Subject subject;
      subject.what = std::to_string(n) + " messages, " + what;
      subject.environment = CgiEnvironment(method, body.size());
      subject.environment.push_back("CHAT_DATABASE_URL=" + store);
      subject.body = body;
      subject.first_id = first_id;
      subject.times.resize(programs.size() + 1);
      subject.ratios.resize(programs.size());
      subjects.push_back(std::move(subject));
    };
    add("first page", "GET", "", n);
    add("deep page (B3, previous=15)", "POST", "previous=15&" + older_button, 15);
  }
  for (Subject& x : subjects) {
    // One unmeasured run each: checks the pages, which must be alike, and
    // sizes the floor.
    for (const std::string& program : programs) {
      const Run first = Execute({program}, x.environment, x.body);
      CheckPage(first.output, x.first_id, x.what.c_str());
      if (x.bytes != 0 && first.output.size() != x.bytes) {
        std::fprintf(stderr, "%s: the programs write pages of different sizes\n", x.what.c_str());
        return 1;
      }
      x.bytes = first.output.size();
    }
  }
  const std::size_t kinds = programs.size() + 1;
  for (int round = 0; round < runs; ++round) {
    for (Subject& x : subjects) {
      std::vector<double> times(kinds);
      for (std::size_t step = 0; step < kinds; ++step) {
        const std::size_t k = (step + static_cast<std::size_t>(round)) % kinds;
        if (k < programs.size()) {
          const Run run = Execute({programs[k]}, x.environment, x.body);
          CheckPage(run.output, x.first_id, x.what.c_str());
          times[k] = run.milliseconds;
        } else {
          times[k] = Execute({floor, std::to_string(x.bytes)}, x.environment, "").milliseconds;
        }
      }
      for (std::size_t k = 0; k < kinds; ++k) x.times[k].push_back(times[k]);
      for (std::size_t k = 0; k < programs.size(); ++k) x.ratios[k].push_back(times[k] / times[programs.size()]);
    }
  }
  std::printf("| request | bytes |");
  for (std::size_t k = 0; k < programs.size(); ++k) std::printf(" chat.cgi %zu ms |", k + 1);
  std::printf(" floor ms |");
  for (std::size_t k = 0; k < programs.size(); ++k) std::printf(" chat.cgi %zu / floor |", k + 1);
  std::printf("\n|---|---:|");
  for (std::size_t k = 0; k < 2 * programs.size() + 1; ++k) std::printf("---:|");
  std::printf("\n");
  for (const Subject& x : subjects) {
    std::printf("| %s | %zu |", x.what.c_str(), x.bytes);
    for (const std::vector<double>& t : x.times) std::printf(" %.3f |", Median(t));
    for (const std::vector<double>& r : x.ratios) std::printf(" **%.2f** |", Median(r));
    std::printf("\n");
  }
  std::printf("\n");
  for (std::size_t k = 0; k < programs.size(); ++k) std::printf("chat.cgi %zu: %s\n", k + 1, programs[k].c_str());
  std::printf("floor: %s. Medians of %d rounds; a ratio is the median of the ratios within each round.\n",
              floor.c_str(), runs);
  return 0;
}

constexpr const char kUsage[] =
    "usage: bench_requests sqlite RUNS BINDIR STOREDIR...\n"
    "       bench_requests postgres RUNS CGI NAME URL [NAME URL]...\n"
    "       bench_requests pooled RUNS CGI BASELINE PEER_URL SCRAM_URL PEER_CONNINFO SCRAM_CONNINFO\n"
    "       bench_requests floor RUNS FLOOR CGI[,CGI...] DB...\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& command = args[0];
  const int runs = std::max(1, std::atoi(args[1].c_str()));
  if (command == "sqlite" && args.size() >= 4)
    return MeasureSqlite(runs, args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  if (command == "postgres" && args.size() >= 5 && args.size() % 2 == 1)
    return MeasurePostgres(runs, args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  if (command == "pooled" && args.size() == 8)
    return MeasurePooled(runs, args[2], args[3], args[4], args[5], args[6], args[7]);
  if (command == "floor" && args.size() >= 5) {
    std::vector<std::string> programs;
    for (std::size_t start = 0; start <= args[3].size();) {
      const std::size_t comma = std::min(args[3].find(',', start), args[3].size());
      programs.push_back(args[3].substr(start, comma - start));
      start = comma + 1;
    }
    return MeasureFloor(runs, args[2], programs, std::vector<std::string>(args.begin() + 4, args.end()));
  }
  std::fputs(kUsage, stderr);
  return 2;
}
