// chat.cgi in a scratch directory over a store of either kind, and chat-admin.
#include "support/board_install.h"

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
};

}  // namespace

const StoreKind& SqliteStore() {
  static const Sqlite store;
  return store;
}

std::string StoreParamName(const ::testing::TestParamInfo<const StoreKind*>& info) { return info.param->Name(); }

void PrintTo(const StoreKind* store, std::ostream* out) { *out << store->Name(); }

BoardInstall::BoardInstall(bool with_store) : store_(&SqliteStore()) {
  char pattern[] = "/tmp/chat-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  directory_ = pattern;
  fs::copy_file(CHAT_CGI_PATH, Program());
#ifdef CHAT_POSTGRES_CGI_PATH
  // chat.cgi hands requests for a PostgreSQL store over to it.
  fs::copy_file(CHAT_POSTGRES_CGI_PATH, directory_ + "/chat-postgres.cgi");
#endif
  if (with_store) deployment = store_->MakeEmpty(directory_);
}

BoardInstall::BoardInstall(const StoreKind& store) : BoardInstall(/*with_store=*/false) {
  store_ = &store;
  deployment = store_->MakeEmpty(directory_);
}

BoardInstall::~BoardInstall() {
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

std::unique_ptr<ChildProcess> BoardInstall::Start(ChildSetup request) const {
  for (const auto& [name, value] : deployment) request.environment[name] = value;
  return std::make_unique<ChildProcess>(Program(), request);
}

ChildOutcome BoardInstall::Run(ChildSetup request) const {
  const bool on_a_pipe = request.output_stream == Stream::kPipe;
  const bool output_kept = on_a_pipe || request.output_stream == Stream::kFile;
  const ChildOutcome outcome = Start(std::move(request))->Wait();
  EXPECT_FALSE(outcome.timed_out) << "chat.cgi ran past the time limit";
  EXPECT_EQ(outcome.signal, 0) << "chat.cgi ended by a signal";
  EXPECT_EQ(outcome.exit_status, 0);
  if (output_kept) {
    EXPECT_EQ(ResponseFault(outcome.output, on_a_pipe), "") << "not one whole response";
  }
  return outcome;
}

ChildOutcome BoardInstall::Get(const std::string& query) const { return Run(CgiGet(query)); }

ChildOutcome BoardInstall::Post(const std::string& body, const std::string& query) const {
  return Run(CgiPost(body, query));
}

std::vector<std::string> BoardInstall::Query(const std::string& sql) const { return store_->Rows(directory_, sql); }

void BoardInstall::Seed(int count) const {
  std::string values;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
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

ChildOutcome RunAdmin(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::string& input, const std::string& program) {
  ChildSetup setup;
  setup.arguments = arguments;
  setup.environment = environment;
  setup.input = input;
  setup.error_stream = Stream::kPipe;
  return RunChild(program, setup);
}

}  // namespace chat::testing
