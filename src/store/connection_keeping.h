// Whether a store connection outlives the session that opened it: one
// choice for the whole process and for both backends, made by the program
// before its first session.
#pragma once

namespace chat::store {

// From now on a session's connection is kept when the session ends and
// handed to the next session on the same store, while it can still serve
// as a new one would (each backend checks that at the next open); without
// this call it is closed with its session. A long-lived process
// (chat.fcgi) keeps it from one request to the next; chat-postgres.cgi from
// a posting to the page after it.
void KeepConnectionsOpen();

// Whether KeepConnectionsOpen was called.
bool ConnectionsKeptOpen();

}  // namespace chat::store
