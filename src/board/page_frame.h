// The board page: head, heading, posting form, message section, credit line
// and tail.
#pragma once

namespace chat::board {

// Writes the whole board page; the message section's reading view
// and connection are closed after the page tail.
void RenderBoard();

}  // namespace chat::board
