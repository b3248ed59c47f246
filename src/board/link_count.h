// How many links a message holds, as the link rule counts them.
#pragma once

#include <string_view>

namespace chat::board {

// The links in `text`, which must be folded (FoldForMatching): each
// "http://", "https://" and "ttp://" or "ttps://" (the forms written to dodge
// automatic links) counts once, and so does each "www." followed by a letter
// or digit that is not part of a link counted already ("www." alone, as in
// laughter ending a sentence, is no link).
int CountLinks(std::u16string_view folded);

}  // namespace chat::board
