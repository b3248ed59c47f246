// The escaper for text from outside (the request, the store) that lands in
// an unquoted attribute value. Element text has its own, EscapeAngleBrackets
// (response_output.h). Ordinary values (ASCII letters and digits,
// "/ . - _ @ : ~", Japanese) pass both unchanged, and so does "&": browsers
// send characters outside code page 932 as character references, which must
// keep showing as the characters they name.
#pragma once

#include <string>
#include <string_view>

namespace chat::gateway {

// For an unquoted attribute value: "<", ">", the two quote marks, "`", "="
// and the blanks (space, tab, CR, LF, form feed) become numeric character
// references, so the value can neither end early nor open new markup.
std::u16string EscapeUnquotedAttributeValue(std::u16string_view text);

}  // namespace chat::gateway
