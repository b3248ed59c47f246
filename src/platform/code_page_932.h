// Conversion between UTF-16 text and code page 932 (Shift_JIS as Windows
// defines it), for byte buffers and for single character codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chat::platform {

// The code page's replacement for a character it cannot hold.
inline constexpr char kCodePage932DefaultByte = '?';

// Every character of `text` becomes its code page 932 bytes; a
// character with no form there becomes the single byte "?" (a surrogate pair
// counts as one character, a lone surrogate half as one).
std::string EncodeCodePage932(std::u16string_view text);

// Appends the code page 932 form of `text` to `out`, as EncodeCodePage932.
void AppendCodePage932(std::u16string_view text, std::string& out);

// Decodes `bytes` whole. A lead byte with a valid trail byte takes
// both; a pair or byte with no mapping gives U+30FB, the code page's default
// character; a lead byte without a usable trail byte gives U+30FB and the
// next byte is decoded by itself.
std::u16string DecodeCodePage932(std::string_view bytes);

// The character's code page 932 form read as a signed 16-bit number: the byte
// value for a single-byte character, lead * 256 + trail (negative) for a
// double-byte one, and the code of "?" for a character the page lacks.
std::int16_t CodePage932CharacterCode(char16_t unit);

// The text of the character with code `code` (0 to 65535): the single byte
// `code` when it is below 256, else the two bytes code / 256 and code % 256,
// decoded as DecodeCodePage932 does.
std::u16string CodePage932CharacterFromCode(std::uint32_t code);

}  // namespace chat::platform
