// Stored texts made safe and short for one line of a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace chat::admin {

// The mark shown in place of a line break (CR LF, CR or LF).
inline constexpr std::u16string_view kLineBreakMark = u"\u21B5";

// `text` with every line break (CR LF, lone CR, lone LF) replaced
// by kLineBreakMark and every other control character made visible: C0
// characters as their control pictures (U+2400 + code, DEL as U+2421), C1
// characters (U+0080 to U+009F) as U+FFFD, so a posting cannot send escape
// sequences to the operator's terminal.
std::u16string VisibleText(std::u16string_view text);

// The columns a terminal gives `text` (East Asian wide and
// full-width characters 2, combining marks 0, others 1), from the C
// library's wcwidth under the C.UTF-8 locale.
int DisplayWidth(std::u16string_view text);

// `text` cut so that it fills at most `columns` columns; a cut
// text ends with "…" inside that limit. `columns` below 1 gives "".
std::u16string CutToWidth(std::u16string_view text, int columns);

}  // namespace chat::admin
