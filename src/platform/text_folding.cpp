// Width and case folding for word matching.
#include "platform/text_folding.h"

#include "platform/katakana_width.h"
#include "platform/text_case.h"

namespace chat::platform {
namespace {

constexpr char16_t kFirstFullWidthAscii = u'\uFF01';
constexpr char16_t kLastFullWidthAscii = u'\uFF5E';
// The distance between a full-width character and its ASCII form: 0xFF01 - 0x21 = 0xFEE0. So
// U+FF21 becomes 0x41, 'A'.
constexpr char16_t kFullWidthOffset = kFirstFullWidthAscii - u'!';

}  // namespace

std::u16string FoldForMatching(std::u16string_view text) {
  // Katakana are widened first, then full-width ASCII is narrowed, so UpperCase meets those
  // letters already as ASCII.
  std::u16string folded = HalfWidthToFullWidth(text);
  for (char16_t& c : folded) {
    if (c >= kFirstFullWidthAscii && c <= kLastFullWidthAscii)
      c = static_cast<char16_t>(c - kFullWidthOffset);
    else if (c == u'\u3000')
      c = u' ';
  }
  return UpperCase(folded);
}

}  // namespace chat::platform
