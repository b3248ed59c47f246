// chat.cgi in a scratch directory over a store of either kind, and chat-admin.
#include "support/board_install.h"

#include <atomic>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "support/response_shape.h"
#include "support/sqlite_database.h"

namespace chat::testing {
namespace fs = std::filesystem;

namespace {

// A store kind whose store is the file chat.db in the scratch directory, made by chat-admin init.
// It adds no variables to the deployment.
class Sqlite final : public StoreKind {
 public:
  std::string Name() const override { return "Sqlite"; }
  std::map<std::string, std::string> MakeEmpty(const std::string& directory) const override {
    const ChildOutcome init = RunAdmin({"init", directory});
    if (init.exit_status != 0) throw std::runtime_error("chat-admin init failed: " + init.errors);
    return {};
  }
  std::vector<std::string> Rows(const std::string& directory, const std::string& sql) const override {
    return SqliteRows(ConnectionString(directory), sql);
  }
  std::string ConnectionString(const std::string& directory) const override { return directory + "/chat.db"; }
  bool IdsInCommitOrder() const override { return true; }
};

}  // namespace

const StoreKind& SqliteStore() {
  // A function-local static, built once on first use. BoardInstall keeps a pointer to it, which
  // stays valid for the whole run.
  static const Sqlite store;
  return store;
}

std::string SetupParamName(const ::testing::TestParamInfo<BoardSetup>& info) {
  // For example "SqliteCgi" or "SqliteFcgi".
  return info.param.store->Name() + (info.param.program == Program::kCgi ? "Cgi" : "Fcgi");
}

void PrintTo(const BoardSetup& setup, std::ostream* out) {
  *out << setup.store->Name() << (setup.program == Program::kCgi ? " through chat.cgi" : " through chat.fcgi");
}

std::string StoreParamName(const ::testing::TestParamInfo<const StoreKind*>& info) { return info.param->Name(); }

void PrintTo(const StoreKind* store, std::ostream* out) { *out << store->Name(); }

// mkdtemp makes a new directory for each install. With with_store false, the delegating
// constructor below picks the store before any store is made.
BoardInstall::BoardInstall(bool with_store) : store_(&SqliteStore()) {
  char pattern[] = "/tmp/chat-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  directory_ = pattern;
  fs::copy_file(CHAT_CGI_PATH, CgiPath());
#ifdef CHAT_POSTGRES_CGI_PATH
  // chat.cgi hands requests for a PostgreSQL store over to it.
  fs::copy_file(CHAT_POSTGRES_CGI_PATH, directory_ + "/chat-postgres.cgi");
#endif
  if (with_store) deployment = store_->MakeEmpty(directory_);
}

BoardInstall::BoardInstall(const StoreKind& store, Program program) : BoardInstall(/*with_store=*/false) {
  store_ = &store;
  deployment = store_->MakeEmpty(directory_);
  // chat.fcgi runs behind a responder on a socket in the scratch directory. It gets the deployment
  // variables plus the sanitizers' options.
  if (program == Program::kFcgi) {
    const std::string copy = directory_ + "/chat.fcgi";
    fs::copy_file(CHAT_FCGI_PATH, copy);
    fastcgi::ResponderOptions options;
    options.environment = deployment;
    AddSanitizerOptions(options.environment);
    responder_ = std::make_unique<fastcgi::Responder>(copy, directory_ + "/fcgi.sock", options);
  }
}

BoardInstall::~BoardInstall() {
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

namespace {

// Each request that names no visitor's address comes from a visitor of its
// own (198.18.0.0/15, the range set aside for tests of this kind): the
// suites post many messages at once, as many visitors do, and the posting
// rules' interval per address holds for each. A test of one visitor posting
// twice sets REMOTE_ADDR itself.
void GiveOwnVisitorAddress(ChildSetup& request) {
  // Shared by every install and thread, hence atomic.
  static std::atomic<std::uint32_t> next_visitor{1};
  if (request.environment.count("REMOTE_ADDR") != 0) return;
  // Modulo 2^17 keeps the address inside the /15. For example, visitor 65793 (0x10101) gives
  // 198.19.1.1.
  const std::uint32_t visitor = next_visitor++ % (1u << 17);
  request.environment["REMOTE_ADDR"] = "198." + std::to_string(18 + (visitor >> 16)) + "." +
                                       std::to_string((visitor >> 8) & 0xFF) + "." + std::to_string(visitor & 0xFF);
}

}  // namespace

std::unique_ptr<ChildProcess> BoardInstall::Start(ChildSetup request) const {
  GiveOwnVisitorAddress(request);
  // Deployment values are assigned last, so they override request variables of the same name.
  for (const auto& [name, value] : deployment) request.environment[name] = value;
  return std::make_unique<ChildProcess>(CgiPath(), request);
}

ChildOutcome BoardInstall::Answer(ChildSetup request) const {
  // Start gives the visitor address on this path. For FastCGI, signal and timed_out stay at their
  // defaults.
  if (!responder_) return Start(std::move(request))->Wait();
  GiveOwnVisitorAddress(request);
  const fastcgi::Response answer = responder_->Send(ToFastCgi(request));
  ChildOutcome outcome;
  outcome.output = answer.output;
  outcome.errors = answer.errors;
  // A request that never ended counts as one that did not exit.
  outcome.exit_status = answer.ended ? static_cast<int>(answer.app_status) : -1;
  return outcome;
}

ChildOutcome BoardInstall::Run(ChildSetup request) const {
  const bool output_kept =
      responder_ || request.output_stream == Stream::kPipe || request.output_stream == Stream::kFile;
  // Standard error is read unless the test connects it itself.
  const bool errors_kept = responder_ || request.error_stream == Stream::kInherit;
  if (request.error_stream == Stream::kInherit) request.error_stream = Stream::kPipe;
  const ChildOutcome outcome = Answer(std::move(request));
  EXPECT_FALSE(outcome.timed_out) << "the request ran past the time limit";
  EXPECT_EQ(outcome.signal, 0) << "chat.cgi ended by a signal";
  // These are EXPECTs, so a failure marks the test and the outcome is still returned.
  EXPECT_EQ(outcome.exit_status, 0);
  if (output_kept) {
    EXPECT_EQ(ResponseFault(outcome.output), "") << "not one whole response";
    if (errors_kept) {
      EXPECT_EQ(ErrorLogFault(outcome.output, outcome.errors), "");
    }
  }
  return outcome;
}

std::future<ChildOutcome> BoardInstall::Begin(ChildSetup request) const {
  // Runs on its own thread with the request moved in. `this` is captured, so the install must
  // outlive the future.
  return std::async(std::launch::async, [this, request = std::move(request)] { return Answer(request); });
}

ChildOutcome BoardInstall::Get(const std::string& query) const { return Run(CgiGet(query)); }

ChildOutcome BoardInstall::Post(const std::string& body, const std::string& query) const {
  return Run(CgiPost(body, query));
}

std::vector<std::string> BoardInstall::Query(const std::string& sql) const { return store_->Rows(directory_, sql); }

void BoardInstall::SetPostingRules(const std::vector<std::string>& assignments) const {
  std::vector<std::string> arguments = {"rules"};
  arguments.insert(arguments.end(), assignments.begin(), assignments.end());
  // --dir is passed only when the deployment names no CHAT_DATABASE_URL.
  if (deployment.count("CHAT_DATABASE_URL") == 0) {
    arguments.push_back("--dir");
    arguments.push_back(directory_);
  }
  const ChildOutcome result = RunAdmin(arguments, deployment);
  EXPECT_EQ(result.exit_status, 0) << result.errors;
}

void BoardInstall::Seed(int count) const {
  std::string values;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    // One multi-row INSERT. With count 2: ('n1', 'a1@x', 'text 1', …), ('n2', 'a2@x', 'text 2',
    // …). A count of 0 or less inserts nothing.
    values += (i > 1 ? ", " : "") + ("('n" + n + "', 'a" + n + "@x', 'text " + n + "', '2026-12-12 09:05:01')");
  }
  if (count > 0) Query("INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES " + values);
}

ChildSetup CgiGet(const std::string& query) {
  ChildSetup request;
  request.environment = {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/chat.cgi"}, {"QUERY_STRING", query}};
  return request;
}

ChildSetup CgiPost(const std::string& body, const std::string& query) {
  ChildSetup request;
  request.environment = {{"REQUEST_METHOD", "POST"},
                         {"SCRIPT_NAME", "/chat.cgi"},
                         {"QUERY_STRING", query},
                         {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                         {"CONTENT_LENGTH", std::to_string(body.size())}};
  request.input = body;
  return request;
}

fastcgi::Request ToFastCgi(const ChildSetup& request) {
  fastcgi::Request sent;
  // Parameters follow the map's order, sorted by name. The visitor address is added by Answer
  // before this runs.
  for (const auto& [name, value] : request.environment) sent.params.emplace_back(name, value);
  sent.body = request.input;
  return sent;
}

ChildOutcome RunAdmin(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::string& input, const std::string& program) {
  ChildSetup setup;
  setup.arguments = arguments;
  setup.environment = environment;
  setup.input = input;
  // Standard error is piped, so a failure's text comes back in outcome.errors.
  setup.error_stream = Stream::kPipe;
  return RunChild(program, setup);
}

}  // namespace chat::testing
