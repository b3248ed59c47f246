// The board's entry point: store a complete posting, then write the page.
#pragma once

#include <array>
#include <string>

namespace chat::board {

// The colours a posting may ask for by number through the field "color";
// slots 0, 9 and 10 stay empty.
using ColourTable = std::array<std::u16string, 11>;

// Whether the request carries a posting: "name", "address" and "kakikomi"
// all non-empty, whatever the method or the button.
bool IsPosting();

// When "name", "address" and "kakikomi" are all non-empty, stores
// the message (wrapped in the colour that "color" selects; failure 6 when
// "color" does not fit 16 bits, 9 when it is 11 or more, nothing stored
// then); in every request that gets this far, writes the board page.
void HandleBoardRequest();

}  // namespace chat::board
