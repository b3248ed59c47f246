// The width mapping of Japanese text: half-width katakana and punctuation of
// JIS X 0201 to their full-width JIS X 0208 forms.
#pragma once

#include <string>
#include <string_view>

namespace chat::platform {

// Returns `text` with each half-width katakana or punctuation
// character (U+FF61 to U+FF9F) replaced by its full-width form. A katakana
// followed by a voiced (U+FF9E) or semi-voiced (U+FF9F) mark becomes the one
// character that carries the mark where JIS X 0208 has it (ｶﾞ gives ガ,
// ﾊﾟ gives パ, ｳﾞ gives ヴ), else the full-width katakana and the full-width
// mark; a mark on its own gives U+309B or U+309C. Other characters pass.
std::u16string HalfWidthToFullWidth(std::u16string_view text);

}  // namespace chat::platform
