// Request variables from the process environment or an installed block.
#include "platform/request_variables.h"

#include <cstdlib>
#include <cstring>

namespace chat::platform {
namespace {

const char* const* installed_block = nullptr;

}  // namespace

const char* GetRequestVariable(const char* name) {
  if (installed_block == nullptr) return std::getenv(name);
  const std::size_t length = std::strlen(name);
  for (const char* const* entry = installed_block; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}

void SetRequestVariables(const char* const* block) { installed_block = block; }

}  // namespace chat::platform
