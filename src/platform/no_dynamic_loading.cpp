// Dynamic loading refused, for the static copy of SQLite in chat.cgi.
//
// SQLite calls dlopen and its kin only to load extensions, which the board
// never asks for. The static copy's references are renamed to these
// functions (cmake/StaticLink.cmake), so that a fully static link pulls in
// no dynamic loader; an attempt to load an extension fails with the message
// below.
#include <cstddef>

extern "C" {

// Loads nothing; always null.
void* chat_sqlite_dlopen(const char*, int) { return nullptr; }

// Why the last load failed.
char* chat_sqlite_dlerror() {
  static char message[] = "chat.cgi loads no extensions";
  return message;
}

// No symbol is ever found.
void* chat_sqlite_dlsym(void*, const char*) { return nullptr; }

// Nothing to close; success.
int chat_sqlite_dlclose(void*) { return 0; }
}
