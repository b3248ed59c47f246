// The process's standard input and output as file descriptors, and the few
// operations the gateway performs on them.
#pragma once

#include <cstddef>
#include <string_view>

namespace chat::platform {

using SystemHandle = int;

inline constexpr int kStdInputHandle = -10;
inline constexpr int kStdOutputHandle = -11;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not
// open, so that no file the program opens later (the store) can take the
// place of standard output and receive the page. Writes to a missing
// standard output then go nowhere, as they would have.
void ReserveStandardDescriptors();

// The descriptor behind kStdInputHandle (0) or kStdOutputHandle (1),
// or -1 for any other request. The descriptor is not checked.
SystemHandle GetStdHandle(int which);

// Reads at most `capacity` bytes into `buffer`, retrying when a
// signal interrupts; returns the count read, 0 at end of input, -1 on failure.
long ReadHandle(SystemHandle handle, char* buffer, std::size_t capacity);

// Writes all of `bytes` unless the descriptor refuses; a short
// write is continued. Returns false when a write failed.
bool WriteHandle(SystemHandle handle, std::string_view bytes);

// Moves the write position to the start; fails (false) on a pipe
// or socket, which cannot be repositioned.
bool RewindHandle(SystemHandle handle);

// Cuts the file off at the current write position; fails (false)
// on a pipe or socket.
bool TruncateHandleAtPosition(SystemHandle handle);

}  // namespace chat::platform
