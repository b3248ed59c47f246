// Context-named escapers for element text and unquoted attribute values.
#include "gateway/markup_escaping.h"

#include "gateway/response_output.h"

namespace chat::gateway {

std::u16string EscapeElementText(std::u16string_view text) { return EscapeAngleBrackets(text); }

std::u16string EscapeUnquotedAttributeValue(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'<': case u'>': case u'"': case u'\'': case u'`': case u'=':
      case u' ': case u'\t': case u'\r': case u'\n': case u'\f': {
        out += u"&#";
        const std::string digits = std::to_string(static_cast<int>(c));
        out.append(digits.begin(), digits.end());
        out += u';';
        break;
      }
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace chat::gateway
