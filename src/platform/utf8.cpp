// UTF-8 <-> UTF-16 conversion.
#include "platform/utf8.h"

namespace chat::platform {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A unit alone takes at most three bytes, and a surrogate pair takes four bytes for two units,
  // so this room is never exceeded.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A high half followed by a low half combines. For example, D83D DE00 gives 0x10000 + (0x3D
      // << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A high half without a following low half, or a low half on its own.
      c = 0xFFFD;
    }
    // The byte count follows the code point's range: below 0x80 one byte, below 0x800 two, below
    // 0x10000 three, else four.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // No byte gives more than one unit (a four-byte sequence gives two), so
  // the units are written through a pointer into room for one a byte, and
  // the string is cut to what was written.
  std::u16string out(text.size(), u'\0');
  char16_t* const first = out.data();
  char16_t* p = first;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char b0 = in[i];
    if (b0 < 0x80) {
      *p++ = b0;
      ++i;
      continue;
    }
    // The common case of the board's text, a well-formed three-byte
    // sequence (kana and kanji), without the general walk below.
    if ((b0 & 0xF0) == 0xE0 && i + 2 < size && (in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80) {
      // Four bits of the lead byte and six of each continuation byte.
      const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{in[i + 1] & 0x3Fu} << 6) | (in[i + 2] & 0x3Fu);
      // An overlong value (below 0x800) or a surrogate falls through to the general walk, which
      // rejects it.
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        *p++ = static_cast<char16_t>(c);
        i += 3;
        continue;
      }
    }
    // The lead byte pattern gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
    // continuation byte, or 0xF8 and above, gives 0, which is invalid.
    const int length = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // A sequence that runs past the end of the text is invalid.
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= size;
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char b = in[i + static_cast<std::size_t>(k)];
      if ((b & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (b & 0x3F);
    }
    // The smallest code point each length may carry; anything smaller is overlong. For example, C0
    // 80 decodes to 0, below 0x80, and is rejected.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    // Only the lead byte is consumed, so the bytes after it are examined afresh. For example, a
    // truncated E3 81 gives two U+FFFD, while E3 41 gives U+FFFD and 'A'.
    if (!valid) {
      *p++ = u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      *p++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *p++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      *p++ = static_cast<char16_t>(c);
    }
    i += static_cast<std::size_t>(length);
  }
  // At most one unit was written per byte, so the count never exceeds the room made.
  out.resize(static_cast<std::size_t>(p - first));
  return out;
}

}  // namespace chat::platform
