// Making a new, empty message store.
#pragma once

#include <string>

namespace chat::admin {

// Creates the SQLite file at `path` when missing, sets WAL journal
// mode and creates the table CHAT when missing; harmless on an existing
// store. Raises CommandFailure naming the file when SQLite refuses.
void InitSqliteStore(const std::string& path);

}  // namespace chat::admin
