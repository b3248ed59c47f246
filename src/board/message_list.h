// The message section of the board page: up to 10 messages, newest first,
// and the navigation form that pages to older and newer ones.
#pragma once

#include <memory>

#include "store/message_store.h"

namespace chat::board {

// Opens "CHAT" for reading, positions the view ("B3" with
// "previous", else "B2" with "next", else the newest message), writes the
// messages and the navigation form (nothing for an empty table) and hands
// the open view and connection back for the caller to close.
std::unique_ptr<store::StoreView> WriteMessageSection();

}  // namespace chat::board
