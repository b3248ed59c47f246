// Text folded for matching words as a reader sees them: letter case and the
// half- and full-width forms of katakana and ASCII do not count.
#pragma once

#include <string>
#include <string_view>

namespace chat::platform {

// `text` with half-width katakana turned full-width (their sound
// marks composed, as HalfWidthToFullWidth does), full-width ASCII
// (U+FF01 to U+FF5E) and the ideographic space turned into ASCII, and then
// upper case as UpperCase gives it. Two texts that differ only in those
// respects fold to the same text; a word occurs in a text, so folded, when
// its folded form is a part of the text's.
std::u16string FoldForMatching(std::u16string_view text);

}  // namespace chat::platform
