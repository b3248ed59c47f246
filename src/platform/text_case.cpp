// Upper-casing and case-blind search for the scripts a form name may use.
#include "platform/text_case.h"

namespace chat::platform {
namespace {

// Maps one UTF-16 unit to one unit with no context, so text keeps its length.
char16_t UpperUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // In these Latin-1, Greek and first Cyrillic ranges the capital lies exactly 0x20 below, e.g.
  // 0x430 becomes 0x410. 0xF7 and 0x3C2 are left out of their ranges.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return static_cast<char16_t>(c - 0x20);
  // The capital of 0xFF lies outside Latin-1, so it gets its own case.
  if (c == 0xFF) return 0x178;
  // These Cyrillic letters have capitals 0x50 below, e.g. 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  // Full-width a to z map onto full-width A to Z.
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

}  // namespace

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperUnit(c);
  return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // UpperUnit keeps one unit per unit, so texts of different lengths can never be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
  return true;
}

bool ContainsIgnoringCase(std::u16string_view haystack, std::u16string_view needle) {
  // Both texts are upper-cased in full before searching, so each call copies both.
  return UpperCase(haystack).find(UpperCase(needle)) != std::u16string::npos;
}

}  // namespace chat::platform
