// UTF-8 to and from the UTF-16 text the program holds in memory.
#pragma once

#include <string>
#include <string_view>

namespace chat::platform {

// A lone surrogate half becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// An invalid or truncated sequence becomes one U+FFFD per byte.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace chat::platform
