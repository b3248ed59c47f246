// Request variables from the process environment or an installed block.
#include "platform/request_variables.h"

#include <cstdlib>

namespace chat::platform {
namespace {

const char* const* installed_block = nullptr;

// The value of `entry` ("NAME=value") when its name is `name`, else null.
// Compared in one pass: most entries differ at their first character.
const char* ValueIfNamed(const char* entry, const char* name) {
  while (*name != '\0' && *entry == *name) {
    ++entry;
    ++name;
  }
  return *name == '\0' && *entry == '=' ? entry + 1 : nullptr;
}

}  // namespace

const char* GetRequestVariable(const char* name) {
  if (installed_block == nullptr) return std::getenv(name);
  for (const char* const* entry = installed_block; *entry != nullptr; ++entry) {
    if (const char* value = ValueIfNamed(*entry, name)) return value;
  }
  return nullptr;
}

void SetRequestVariables(const char* const* block) { installed_block = block; }

}  // namespace chat::platform
