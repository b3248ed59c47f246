// chat-admin's command line as a whole: help, usage errors and exit
// statuses, the choice of store, and its refusal to run as CGI.
#include <gtest/gtest.h>

#include <filesystem>

#include "admin_process.h"

namespace chat::testing {
namespace {

TEST(AdminCommandLine, HelpAndUsageErrors) {
  const ChildOutcome none = RunAdmin({});
  EXPECT_EQ(none.exit_status, 2);
  EXPECT_NE(none.errors.find("usage: chat-admin COMMAND"), std::string::npos);
  const ChildOutcome help = RunAdmin({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("backup FILE"), std::string::npos);

  for (const char* command : {"init", "list", "delete", "backup", "restore", "export", "import"}) {
    const ChildOutcome result = RunAdmin({command, "--help"});
    EXPECT_EQ(result.exit_status, 0) << command;
    EXPECT_EQ(result.output.rfind(std::string("usage: chat-admin ") + command, 0), 0u) << result.output;
    EXPECT_NE(result.output.find("Exit status"), std::string::npos) << command;
  }

  const struct {
    std::vector<std::string> args;
    std::string message;
  } usage_errors[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"list", "--bogus"}, "unknown option --bogus"},
      {{"list", "--dir"}, "option --dir needs a value"},
      {{"list", "--dir", "a", "--dir=b"}, "option --dir given twice"},
      {{"list", "0"}, "N must be a whole number from 1"},
      {{"list", "ten"}, "N must be a whole number"},
      {{"list", "1", "2"}, "at most one count"},
      {{"list", "--width", "5"}, "--width must be a whole number from 20"},
      {{"delete"}, "needs at least one id"},
      {{"delete", "3", "x7"}, "an id must be a whole number"},
      {{"delete", "-3"}, "unknown option -3"},
      {{"backup"}, "exactly one FILE"},
      {{"backup", "a", "b"}, "exactly one FILE"},
      {{"restore"}, "exactly one FILE"},
      {{"restore", "a", "b"}, "exactly one FILE"},
      {{"import", "--allow-empty=yes", "f"}, "unknown option --allow-empty=yes"},
      {{"export", "out.jsonl"}, "writes to standard output"},
      {{"import"}, "exactly one FILE"},
      {{"init", "a", "b"}, "at most one directory"},
  };
  for (const auto& c : usage_errors) {
    const ChildOutcome result = RunAdmin(c.args);
    EXPECT_EQ(result.exit_status, 2) << c.args[0];
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_TRUE(result.output.empty());
  }
}

TEST(AdminCommandLine, UsesTheStoreTheBoardUses) {
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "Hanako", "h@x", "first"));
  // By default: chat.db beside chat-admin itself.
  const std::string copy = board.directory() + "/chat-admin";
  std::filesystem::copy_file(CHAT_ADMIN_PATH, copy);
  const ChildOutcome beside = RunAdmin({"list"}, {}, "", copy);
  EXPECT_EQ(beside.exit_status, 0) << beside.errors;
  EXPECT_NE(beside.output.find("Hanako"), std::string::npos);
  // The help names that directory, the one this copy looks in.
  EXPECT_NE(RunAdmin({"--help"}, {}, "", copy).output.find("by default in " + board.directory() + ".\n"),
            std::string::npos);
  EXPECT_NE(RunAdmin({"init", "--help"}, {}, "", copy).output.find("DIR defaults to\n" + board.directory() + ";"),
            std::string::npos);
  // --dir names another directory; CHAT_DATABASE_URL, as for the board, any file.
  EXPECT_NE(RunAdmin({"list", "--dir", board.directory()}).output.find("Hanako"), std::string::npos);
  EXPECT_NE(RunAdmin({"list"}, {{"CHAT_DATABASE_URL", board.StorePath()}}).output.find("Hanako"), std::string::npos);
  // Both at once name two stores: refused rather than guessed.
  const ChildOutcome both = RunAdmin({"list", "--dir", "/nonexistent"}, {{"CHAT_DATABASE_URL", board.StorePath()}});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_NE(both.errors.find("CHAT_DATABASE_URL"), std::string::npos);
}

TEST(AdminCommandLine, StoreFailuresNameTheStoreButNoPassword) {
  const ChildOutcome missing = RunAdmin({"list", "--dir", "/nonexistent-dir"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.errors.find("store /nonexistent-dir/chat.db: "), std::string::npos) << missing.errors;
  EXPECT_NE(missing.errors.find(" (error 14)\n"), std::string::npos) << missing.errors;

  const std::string url = "postgresql://chat:Sup3rSecret@127.0.0.1:1/chat?password=Sup3rSecret";
  for (const char* command : {"list", "export", "backup", "restore"}) {
    std::vector<std::string> args{command};
    if (std::string(command) == "backup" || std::string(command) == "restore") args.push_back("/tmp/never-written.db");
    const ChildOutcome result = RunAdmin(args, {{"CHAT_DATABASE_URL", url}});
    EXPECT_EQ(result.exit_status, 1) << command;
    EXPECT_NE(result.errors.find("postgresql://chat:***@127.0.0.1:1/chat"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("Sup3rSecret"), std::string::npos) << result.errors;
  }
}

TEST(AdminCommandLine, RefusesToRunAsCgi) {
  BoardInstall board;
  ASSERT_TRUE(PostThroughBoard(board, "n", "a", "kept"));
  // A web server hands words of a query string like "?delete+1" over as
  // arguments.
  for (const char* variable : {"GATEWAY_INTERFACE", "REQUEST_METHOD"}) {
    const ChildOutcome result = RunAdmin({"delete", "--dir", board.directory(), "1"}, {{variable, "CGI/1.1"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.output.empty());
    EXPECT_NE(result.errors.find("refusing to run as a CGI program"), std::string::npos);
  }
  EXPECT_EQ(board.Query("SELECT count(*) FROM CHAT"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace chat::testing
