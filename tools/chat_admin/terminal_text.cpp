// Visible marks and column widths for chat-admin list.
#include "terminal_text.h"

#include <clocale>
#include <cwchar>

namespace chat::admin {
namespace {

// One code point from UTF-16 at `i` (a pair counts as one); advances `i`.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  char32_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  return c;
}

int CodePointWidth(char32_t c) {
  // wcwidth follows LC_CTYPE; C.UTF-8 is part of glibc itself, so it is
  // there on every machine the tool runs on.
  static const bool utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (utf8_locale) {
    const int width = ::wcwidth(static_cast<wchar_t>(c));
    return width < 0 ? 1 : width;
  }
  return 1;
}

}  // namespace

std::u16string VisibleText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      out += kLineBreakMark;
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c < 0x20) {
      out.push_back(static_cast<char16_t>(0x2400 + c));
    } else if (c == 0x7F) {
      out.push_back(u'\u2421');
    } else if (c >= 0x80 && c <= 0x9F) {
      out.push_back(u'\uFFFD');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int DisplayWidth(std::u16string_view text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) width += CodePointWidth(NextCodePoint(text, i));
  return width;
}

std::u16string CutToWidth(std::u16string_view text, int columns) {
  if (columns < 1) return {};
  if (DisplayWidth(text) <= columns) return std::u16string(text);
  // Room for the ellipsis, which takes one column.
  std::u16string out;
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const int w = CodePointWidth(NextCodePoint(text, i));
    if (width + w > columns - 1) break;
    width += w;
    out.append(text.substr(start, i - start));
  }
  out += u'\u2026';
  return out;
}

}  // namespace chat::admin
