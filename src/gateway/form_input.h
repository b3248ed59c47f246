// Reading the request body and decoding url-encoded form fields, with the
// Shift_JIS and half-width katakana rules of the board's forms.
#pragma once

#include <string>
#include <string_view>

namespace chat::gateway {

// For a POST (exactly "POST"), reads CONTENT_LENGTH bytes of body
// from standard input into BodyText (failure 5 for a negative length, 413
// for one above the deployment's limit, before anything is read; 62 when
// input ends first) and parses it when the content type contains
// "www-form-urlencoded" (any case); then, for every request, parses the
// query string. Body fields precede query-string fields.
void ReadFormData();

// Appends one slot per "=" in `text` to the field table and fills
// them, in order, with the decoded name/value pairs of `text`.
void AddFieldPairs(std::u16string_view text);

// "+" becomes a space, then escapes are decoded (DecodeEscapes).
std::u16string DecodeFieldText(std::u16string_view text);

// Decodes "%" escapes: "%%" is "%", an escape below 0x80 its ASCII
// character, an escaped half-width katakana its full-width form (joined with
// an at once following "%DE" or "%DF" mark), an escaped lead byte the double
// byte character it begins, with its trail byte escaped or plain. Failures:
// 13 for a pair that is not hexadecimal, 5 for a lead byte at the very end
// or a code above 65535, 6 for a text with "%" of 32,767 or more units.
std::u16string DecodeEscapes(std::u16string_view text);

// The value of every slot whose name equals `name` with letter case
// ignored, joined with ";" (an empty first value leaves no trace); the empty
// text when none matches. Failure 6 when the table's last slot is 32,767 or
// more.
std::u16string FieldValue(std::u16string_view name);

}  // namespace chat::gateway
