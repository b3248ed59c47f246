// Which message store a subcommand works on, chosen as the board chooses it,
// and how it is named in error messages (never with a password).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"
#include "store/store_session.h"

namespace chat::admin {

struct StoreLocation {
  std::string connection_string;  // for OpenStoreSession
  std::string shown;              // for error messages: the password masked
  bool postgres = false;
};

// `connection_string` with the password of a PostgreSQL URI (in
// "user:password@" or a "password=" parameter) replaced by "***"; any other
// text unchanged.
std::string MaskPassword(std::string_view connection_string);

// The environment variable CHAT_DATABASE_URL when set and not
// empty; else chat.db in the "--dir" of `arguments`, or beside chat-admin's
// own executable. "--dir" together with CHAT_DATABASE_URL is a UsageError,
// since the two name different stores.
StoreLocation SelectStore(const Arguments& arguments);

// Opens the store; a failure becomes a CommandFailure naming the
// store.
std::unique_ptr<store::StoreSession> OpenStore(const StoreLocation& store);

// Runs `work`; a store failure (store::StoreFailure) raised in it
// becomes a CommandFailure naming the store and carrying the backend's
// description and its failure number, shown as "(error N)" so that it never
// reads as a count.
void WithStore(const StoreLocation& store, const std::function<void()>& work);

}  // namespace chat::admin
