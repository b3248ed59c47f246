// Output held in memory with a file's write position.
#include "platform/held_stream.h"

#include <algorithm>

namespace chat::platform {

long HeldStream::Read(char*, std::size_t) { return -1; }

bool HeldStream::Write(std::string_view bytes) {
  // The room is counted from the position, so overwriting held bytes costs nothing extra. The
  // position never passes limit_, so the subtraction cannot wrap.
  if (bytes.size() > limit_ - position_) return false;
  // With 10 bytes held, position 4 and 8 bytes written, 6 bytes are overwritten and 2 appended,
  // giving 12.
  const std::size_t overwritten = std::min(bytes.size(), bytes_.size() - position_);
  bytes_.replace(position_, overwritten, bytes);
  position_ += bytes.size();
  return true;
}

bool HeldStream::Rewind() {
  position_ = 0;
  return true;
}

bool HeldStream::TruncateAtPosition() {
  bytes_.resize(position_);
  return true;
}

void HeldStream::Clear(std::size_t kept_capacity) {
  // Swapping with an empty string gives the memory back; clear would keep it.
  if (bytes_.capacity() > kept_capacity)
    std::string().swap(bytes_);
  else
    bytes_.clear();
  position_ = 0;
}

}  // namespace chat::platform
