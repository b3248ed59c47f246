// Where a request's CGI variables are looked up: the process environment, as
// a CGI process is given them, or a block of "NAME=value" entries that the
// program installs while it serves one request (a FastCGI request's
// parameters). The deployment's own settings (CHAT_DATABASE_URL) are read
// from the process environment only, never through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace chat::platform {

// A fixed list of names looked up together by GetRequestVariables, with a
// hash table of them built when the list is made (at compile time for a
// constexpr list), so that an installed block is read in one pass whatever
// the number of names. The names must outlive the list.
class RequestVariableNames {
 public:
  static constexpr std::size_t kMaxNames = 32;

  // At most kMaxNames names (more throws std::length_error, a compile error
  // for a constexpr list); a name may appear twice.
  constexpr explicit RequestVariableNames(std::span<const char* const> names) {
    if (names.size() > kMaxNames) throw std::length_error("too many request variable names");
    count_ = names.size();
    for (std::size_t i = 0; i < count_; ++i) {
      names_[i] = names[i];
      std::size_t length = 0;
      while (names[i][length] != '\0') ++length;
      lengths_[i] = length;
      std::size_t slot = Slot(names[i], length);
      while (slots_[slot] != 0) slot = (slot + 1) % kSlots;
      slots_[slot] = static_cast<std::uint8_t>(i + 1);
    }
  }

  constexpr std::size_t size() const { return count_; }

 private:
  friend void GetRequestVariables(const RequestVariableNames& names, std::span<const char*> values);

  // Twice the most names, a power of two: probe chains stay short.
  static constexpr std::size_t kSlots = 2 * kMaxNames;
  static constexpr int kSlotBits = 6;
  static_assert(kSlots == std::size_t{1} << kSlotBits);

  // The first slot of the name `name[0, length)`, from its length and four of
  // its characters: cheaper than hashing it whole, and names that share a
  // slot are told apart whole anyway.
  static constexpr std::size_t Slot(const char* name, std::size_t length) {
    if (length == 0) return 0;
    auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(name[i])); };
    const std::uint32_t key = static_cast<std::uint32_t>(length) << 24 ^ at(0) << 16 ^
                              at(length / 2) << 8 ^ at(length - 1) ^ at(length - (length > 1 ? 2 : 1)) << 4;
    return (key * 0x9E3779B1u) >> (32 - kSlotBits);
  }

  const char* names_[kMaxNames] = {};
  std::size_t lengths_[kMaxNames] = {};
  std::uint8_t slots_[kSlots] = {};  // 1 + the index of a name; 0 empty
  std::size_t count_ = 0;
};

// The value of `name` in the installed block, or in the process
// environment when none is installed; null when it is not set. The first
// entry of a name counts, as getenv takes it.
const char* GetRequestVariable(const char* name);

// Sets values[i] to what GetRequestVariable(names[i]) gives, for every name
// of the list; `values` holds names.size() elements. An installed block is
// read once, not once per name.
void GetRequestVariables(const RequestVariableNames& names, std::span<const char*> values);

// Installs `block`, an array of "NAME=value" texts ending with a
// null entry, which must outlive its use; null installs the process
// environment again.
void SetRequestVariables(const char* const* block);

}  // namespace chat::platform
