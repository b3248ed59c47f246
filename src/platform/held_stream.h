// Output held in memory in place of a descriptor: written at a position that
// can be moved back to the start and cut off after, as a file can, and handed
// on whole when its writer is done.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/standard_handles.h"

namespace chat::platform {

class HeldStream final : public HandleStream {
 public:
  // Holds at most `limit` bytes.
  explicit HeldStream(std::size_t limit) : limit_(limit) {}

  // Nothing is read from held output: -1.
  long Read(char* buffer, std::size_t capacity) override;
  // Writes `bytes` at the position, over what is there and past it; false,
  // with nothing written, when the held bytes would pass the limit.
  bool Write(std::string_view bytes) override;
  bool Rewind() override;
  bool TruncateAtPosition() override;

  // Everything held, from the start (not only up to the position).
  std::string_view Bytes() const { return bytes_; }
  // Holds nothing again. The memory stays for the next writer unless it
  // is more than `kept_capacity` bytes.
  void Clear(std::size_t kept_capacity);

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::size_t limit_;
};

}  // namespace chat::platform
