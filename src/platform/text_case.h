// Letter case of UTF-16 text, as the form lookups need it.
#pragma once

#include <string>
#include <string_view>

namespace chat::platform {

// `text` with every lower-case letter of ASCII, Latin-1, Greek,
// Cyrillic and the full-width Latin block turned upper case; all else passes.
std::u16string UpperCase(std::u16string_view text);

// True when `needle` occurs in `haystack`, letter case ignored as
// UpperCase ignores it. An empty needle occurs in every text.
bool ContainsIgnoringCase(std::u16string_view haystack, std::u16string_view needle);

// True when UpperCase(a) == UpperCase(b), without making either.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace chat::platform
