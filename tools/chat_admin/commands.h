// chat-admin's subcommands. Each takes the words after its name, prints its
// own --help, and gives the exit status; it raises UsageError (status 2) or
// CommandFailure (status 1) for main to report.
#pragma once

#include <string>
#include <vector>

namespace chat::admin {

int RunInit(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);
int RunDelete(const std::vector<std::string>& args);
int RunBackup(const std::vector<std::string>& args);
int RunRestore(const std::vector<std::string>& args);
int RunExport(const std::vector<std::string>& args);
int RunImport(const std::vector<std::string>& args);
int RunRules(const std::vector<std::string>& args);
int RunDeny(const std::vector<std::string>& args);
int RunPurge(const std::vector<std::string>& args);

}  // namespace chat::admin
