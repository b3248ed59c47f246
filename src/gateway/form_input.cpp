// Form input: body reading, field splitting and escape decoding.
#include "gateway/form_input.h"

#include <algorithm>
#include <cstdint>

#include "gateway/gateway_state.h"
#include "gateway/number_conversion.h"
#include "platform/code_page_932.h"
#include "platform/katakana_width.h"
#include "platform/request_failure.h"
#include "platform/standard_handles.h"
#include "platform/text_case.h"
#include "settings/deployment_settings.h"

namespace chat::gateway {
namespace {

// Positions and slot numbers in the decoding are 16-bit counters: a walk
// that would pass this bound is failure 6, and so is every FieldValue of a
// request with this many slots. Kept, though nothing here needs the bound: the
// board's own forms reach it only with a message whose escaped text is that
// long, which ends with failure 6 as it always has, and it caps what one field
// with an escape costs to decode.
constexpr std::int64_t kCounterLimit = 32767;
constexpr std::size_t kReadChunk = 64 * 1024;

// Reads exactly `length` bytes, asking each read for what remains, and
// holds memory in proportion to what arrives, not to what was claimed.
std::string ReadBody(std::int32_t length) {
  std::string bytes;
  std::size_t remaining = static_cast<std::size_t>(length);
  while (remaining > 0) {
    const std::size_t want = std::min(remaining, kReadChunk);
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + want);
    const long n = platform::ReadHandle(Gateway.StdInput, bytes.data() + old_size, want);
    if (n <= 0) platform::RaiseFailure(platform::kInputPastEnd);
    bytes.resize(old_size + static_cast<std::size_t>(n));
    remaining -= static_cast<std::size_t>(n);
  }
  return bytes;
}

// Reads `digits` (one to four hexadecimal digits) as a number; failure 13
// when any is not hexadecimal.
std::uint32_t ReadHex(std::u16string_view digits) {
  std::uint32_t value = 0;
  for (char16_t c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) platform::RaiseFailure(platform::kTypeMismatch);
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

// The hexadecimal digits of `code`, without leading zeros ("0" for 0).
std::u16string HexDigits(std::uint32_t code) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  do {
    out.insert(out.begin(), kDigits[code % 16]);
    code /= 16;
  } while (code != 0);
  return out;
}

}  // namespace

void ReadFormData() {
  if (Gateway.REQUEST_METHOD == u"POST") {
    if (Gateway.ContentLength < 0) platform::RaiseFailure(platform::kInvalidArgument);
    // Refused before a byte is read, so a sender that goes on writing holds
    // nothing up and nothing of the body is stored.
    if (Gateway.ContentLength > settings::kMaxRequestBytes) platform::RaiseFailure(platform::kRequestTooLarge);
    Gateway.BodyText = platform::DecodeCodePage932(ReadBody(Gateway.ContentLength));
    if (platform::ContainsIgnoringCase(Gateway.CONTENT_TYPE, u"www-form-urlencoded"))
      AddFieldPairs(Gateway.BodyText);
  }
  AddFieldPairs(Gateway.QUERY_STRING);
}

void AddFieldPairs(std::u16string_view text) {
  const auto k = static_cast<std::int64_t>(std::count(text.begin(), text.end(), u'='));
  if (k == 0) return;
  const std::int64_t first = Gateway.FormFields.AppendEmptySlots(k);
  std::size_t start = 0;
  for (std::int64_t slot = first; slot < first + k; ++slot) {
    const std::size_t equals = text.find(u'=', start);
    if (equals == std::u16string_view::npos) return;
    FieldPair pair;
    pair.Name = DecodeFieldText(text.substr(start, equals - start));
    std::size_t ampersand = text.find(u'&', equals);
    if (ampersand == std::u16string_view::npos) ampersand = text.size();
    pair.Value = DecodeFieldText(text.substr(equals + 1, ampersand - equals - 1));
    Gateway.FormFields.Fill(slot, std::move(pair));
    start = ampersand + 1;
  }
}

std::u16string DecodeFieldText(std::u16string_view text) {
  if (text.empty()) return {};
  std::u16string spaced(text);
  std::replace(spaced.begin(), spaced.end(), u'+', u' ');
  return DecodeEscapes(spaced);
}

std::u16string DecodeEscapes(std::u16string_view text) {
  if (text.find(u'%') == std::u16string_view::npos) return std::u16string(text);
  if (static_cast<std::int64_t>(text.size()) >= kCounterLimit) platform::RaiseFailure(platform::kOverflow);

  const std::size_t size = text.size();
  // The character at 0-based index i, or 0 past the end.
  auto at = [&](std::size_t i) -> char16_t { return i < size ? text[i] : 0; };
  std::u16string out;
  out.reserve(size);
  std::size_t p = 0;
  auto advance = [&](std::size_t count) {
    // p is 0-based here; the 16-bit walk counts from 1.
    if (static_cast<std::int64_t>(p + count) + 1 > kCounterLimit) platform::RaiseFailure(platform::kOverflow);
    p += count;
  };
  while (p < size) {
    if (text[p] != u'%') {
      out.push_back(text[p]);
      advance(1);
      continue;
    }
    if (p + 1 < size && text[p + 1] == u'%') {
      out.push_back(u'%');
      advance(2);
      continue;
    }
    const std::size_t pair_length = p + 1 < size ? std::min<std::size_t>(2, size - (p + 1)) : 0;
    if (pair_length == 0) platform::RaiseFailure(platform::kTypeMismatch);  // a "%" that ends the text
    const std::uint32_t v = ReadHex(text.substr(p + 1, pair_length));
    if (v <= 127) {
      out.push_back(static_cast<char16_t>(v));
      advance(3);
    } else if (v >= 160 && v <= 223) {
      const std::u16string_view next = p + 3 < size ? text.substr(p + 3, 3) : std::u16string_view();
      const bool voiced = next == u"%DE";
      const bool semi_voiced = next == u"%DF";
      std::u16string half = platform::CodePage932CharacterFromCode(v);
      if (voiced || semi_voiced) {
        half.push_back(voiced ? u'\uFF9E' : u'\uFF9F');
        out += platform::HalfWidthToFullWidth(half);
        advance(6);
      } else {
        out += platform::HalfWidthToFullWidth(half);
        advance(3);
      }
    } else if (at(p + 3) == u'%') {
      // A lead byte with its trail byte escaped too; a cut-short trail gives
      // whatever code its digits make.
      const std::size_t trail_start = p + 4;
      const std::size_t trail_length = trail_start < size ? std::min<std::size_t>(2, size - trail_start) : 0;
      const std::uint32_t trail = trail_length == 0 ? 0 : ReadHex(text.substr(trail_start, trail_length));
      const std::uint32_t code = (v << (4 * trail_length)) | trail;
      out += platform::CodePage932CharacterFromCode(code);
      advance(6);
    } else {
      // A lead byte whose trail byte came as a plain character.
      if (p + 3 >= size) platform::RaiseFailure(platform::kInvalidArgument);
      const auto trail_code = static_cast<std::uint16_t>(platform::CodePage932CharacterCode(text[p + 3]));
      const std::u16string digits = HexDigits(v) + HexDigits(trail_code);
      if (digits.size() > 4) platform::RaiseFailure(platform::kInvalidArgument);
      out += platform::CodePage932CharacterFromCode(ReadHex(digits));
      advance(4);
    }
  }
  return out;
}

std::u16string FieldValue(std::u16string_view name) {
  if (Gateway.FormFields.LastSlot() >= kCounterLimit) platform::RaiseFailure(platform::kOverflow);
  std::u16string result;
  Gateway.FormFields.VisitSlots([&](const FieldPair& pair) {
    if (!platform::EqualsIgnoringCase(pair.Name, name)) return;
    if (result.empty()) {
      result = pair.Value;
    } else {
      result += u';';
      result += pair.Value;
    }
  });
  return result;
}

}  // namespace chat::gateway
