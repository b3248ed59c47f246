// The process's one choice of connection keeping.
#include "store/connection_keeping.h"

namespace chat::store {
namespace {

bool keep_open = false;

}  // namespace

void KeepConnectionsOpen() { keep_open = true; }

bool ConnectionsKeptOpen() { return keep_open; }

}  // namespace chat::store
