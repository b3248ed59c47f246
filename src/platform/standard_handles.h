// The process's standard input and output as handles, and the few
// operations the gateway performs on them. A handle is a file descriptor, as
// a CGI process is given, or a stream of the program's own, as a FastCGI
// request brings.
#pragma once

#include <cstddef>
#include <string_view>

namespace chat::platform {

// A byte stream that a handle can stand for in place of a descriptor. Unless
// it says otherwise it cannot be repositioned, as a pipe cannot.
class HandleStream {
 public:
  // Reads at most `capacity` bytes; 0 at end of input, -1 on failure.
  virtual long Read(char* buffer, std::size_t capacity) = 0;
  // Writes all of `bytes`; false when the stream refused them.
  virtual bool Write(std::string_view bytes) = 0;
  // Moves the write position to the start; false when the stream cannot.
  virtual bool Rewind() { return false; }
  // Cuts the stream off at the write position; false when it cannot.
  virtual bool TruncateAtPosition() { return false; }

 protected:
  ~HandleStream() = default;
};

// A descriptor, or a HandleStream that lives while the handle is used.
class SystemHandle {
 public:
  constexpr SystemHandle(int descriptor = -1) : descriptor_(descriptor) {}
  explicit constexpr SystemHandle(HandleStream& stream) : stream_(&stream) {}

  int descriptor() const { return descriptor_; }
  HandleStream* stream() const { return stream_; }

 private:
  int descriptor_ = -1;
  HandleStream* stream_ = nullptr;
};

inline constexpr int kStdInputHandle = -10;
inline constexpr int kStdOutputHandle = -11;
inline constexpr int kStdErrorHandle = -12;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not
// open, so that no file the program opens later (the store) can take the
// place of standard output and receive the page. Writes to a missing
// standard output then go nowhere, as they would have.
void ReserveStandardDescriptors();

// The handle that kStdInputHandle, kStdOutputHandle or kStdErrorHandle
// stands for: descriptor 0, 1 or 2 unless SetStdHandle set another; no handle
// (-1) for any other request. The handle is not checked.
SystemHandle GetStdHandle(int which);

// Makes kStdInputHandle, kStdOutputHandle or kStdErrorHandle stand for
// `handle` from now on (a FastCGI request's streams, for as long as it is
// served); false for any other request.
bool SetStdHandle(int which, SystemHandle handle);

// Reads at most `capacity` bytes into `buffer`, retrying when a
// signal interrupts; returns the count read, 0 at end of input, -1 on failure.
long ReadHandle(SystemHandle handle, char* buffer, std::size_t capacity);

// Writes all of `bytes` unless the handle refuses; a short write
// is continued. Returns false when a write failed.
bool WriteHandle(SystemHandle handle, std::string_view bytes);

// Moves the write position to the start; fails (false) on a pipe,
// socket or stream that cannot be repositioned.
bool RewindHandle(SystemHandle handle);

// Cuts the file (or held stream) off at the current write position; fails
// (false) on a pipe, socket or stream that cannot.
bool TruncateHandleAtPosition(SystemHandle handle);

}  // namespace chat::platform
