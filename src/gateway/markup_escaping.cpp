// The escaper for unquoted attribute values.
#include "gateway/markup_escaping.h"

#include <algorithm>

namespace chat::gateway {
namespace {

bool NeedsReferenceInUnquotedValue(char16_t c) {
  switch (c) {
    case u'<': case u'>': case u'"': case u'\'': case u'`': case u'=':
    case u' ': case u'\t': case u'\r': case u'\n': case u'\f':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u16string EscapeUnquotedAttributeValue(std::u16string_view text) {
  // Ordinary values (a script's path, a mail address) have nothing to
  // escape and are copied whole.
  const auto first = std::find_if(text.begin(), text.end(), NeedsReferenceInUnquotedValue);
  std::u16string out(text.begin(), first);
  if (first == text.end()) return out;
  out.reserve(text.size() + 16);
  for (auto it = first; it != text.end(); ++it) {
    const char16_t c = *it;
    if (!NeedsReferenceInUnquotedValue(c)) {
      out.push_back(c);
      continue;
    }
    out += u"&#";
    const std::string digits = std::to_string(static_cast<int>(c));
    out.append(digits.begin(), digits.end());
    out += u';';
  }
  return out;
}

}  // namespace chat::gateway
