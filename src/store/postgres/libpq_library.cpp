// Loading libpq and resolving the store's functions in one step.
#include "store/postgres/libpq_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/utf8.h"
#include "store/postgres/postgres_failure.h"

namespace chat::store::postgres {
namespace {

[[noreturn]] void RaiseCannotLoad(const std::string& reason) {
  RaiseUnableToConnect(platform::Utf8ToUtf16("the PostgreSQL client library cannot be loaded: " + reason));
}

std::string LoaderMessage(const char* otherwise) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : otherwise;
}

Libpq Load() {
  void* const library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) RaiseCannotLoad(LoaderMessage("libpq.so.5"));
  dlerror();  // what dlerror says next is about the functions only
  Libpq functions;
  std::string missing;
#define CHAT_LIBPQ_RESOLVE(name)                                                         \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, #name)); \
  if (functions.name == nullptr && missing.empty()) missing = LoaderMessage(#name);
  CHAT_LIBPQ_FUNCTIONS(CHAT_LIBPQ_RESOLVE)
#undef CHAT_LIBPQ_RESOLVE
  if (!missing.empty()) {
    // Nothing of it was called; the next attempt loads it afresh.
    dlclose(library);
    RaiseCannotLoad(missing);
  }
  return functions;
}

}  // namespace

const Libpq& LoadLibpq() {
  // An initialisation that raises is tried again at the next call.
  static const Libpq functions = Load();
  return functions;
}

}  // namespace chat::store::postgres
