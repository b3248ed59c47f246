// Request variables from the process environment or an installed block.
#include "platform/request_variables.h"

#include <cstdlib>
#include <cstring>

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

void GetRequestVariables(const RequestVariableNames& names, std::span<const char*> values) {
  const std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i) values[i] = nullptr;
  if (installed_block == nullptr) {
    for (std::size_t i = 0; i < count; ++i) values[i] = std::getenv(names.names_[i]);
    return;
  }
  std::size_t missing = count;
  for (const char* const* entry = installed_block; *entry != nullptr && missing != 0; ++entry) {
    // The entry's name ends at its first '='; no '=', no name.
    const char* end = std::strchr(*entry, '=');
    if (end == nullptr) continue;
    const std::size_t length = static_cast<std::size_t>(end - *entry);
    // Every name of the list that could be this one sits in the chain from
    // its slot; one already found keeps the block's first entry.
    for (std::size_t slot = RequestVariableNames::Slot(*entry, length); names.slots_[slot] != 0;
         slot = (slot + 1) % RequestVariableNames::kSlots) {
      const std::size_t i = names.slots_[slot] - 1u;
      if (values[i] == nullptr && names.lengths_[i] == length &&
          std::memcmp(names.names_[i], *entry, length) == 0) {
        values[i] = end + 1;
        --missing;
      }
    }
  }
}

void SetRequestVariables(const char* const* block) { installed_block = block; }

}  // namespace chat::platform
