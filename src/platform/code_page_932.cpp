// Code page 932 conversions over tables generated at build time from glibc.
#include "platform/code_page_932.h"

namespace chat::platform {
namespace tables {
extern const std::uint16_t kSingleByteToUnit[256];
extern const std::uint16_t kDoubleByteToUnit[0x7C * 0xBD];
extern const std::uint16_t kUnitToCode[0x10000];
}  // namespace tables

namespace {

constexpr char16_t kDefaultUnit = u'\u30FB';
constexpr std::uint16_t kLeadMarker = 0xFFFF;

bool IsLeadByte(unsigned char byte) { return tables::kSingleByteToUnit[byte] == kLeadMarker; }

bool IsTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

char16_t DecodePair(unsigned char lead, unsigned char trail) {
  const std::uint16_t unit = tables::kDoubleByteToUnit[(lead - 0x81) * 0xBD + (trail - 0x40)];
  return unit == 0 ? kDefaultUnit : static_cast<char16_t>(unit);
}

}  // namespace

void AppendCodePage932(std::u16string_view text, std::string& out) {
  // Written through a pointer into room for the most it can take (two bytes
  // a unit), then cut to what was written: no check of the capacity per byte.
  const std::size_t start = out.size();
  out.resize(start + text.size() * 2);
  char* const first = out.data();
  char* p = first + start;
  const char16_t* in = text.data();
  const char16_t* const end = in + text.size();
  while (in != end) {
    const char16_t unit = *in++;
    if (unit < 0x80) {
      *p++ = static_cast<char>(unit);
      continue;
    }
    // A character beyond the BMP is one character the page lacks: one "?".
    if (unit >= 0xD800 && unit <= 0xDBFF && in != end && *in >= 0xDC00 && *in <= 0xDFFF) {
      *p++ = kCodePage932DefaultByte;
      ++in;
      continue;
    }
    const std::uint16_t code = tables::kUnitToCode[unit];
    if (code == 0) {
      *p++ = kCodePage932DefaultByte;
    } else if (code < 0x100) {
      *p++ = static_cast<char>(code);
    } else {
      *p++ = static_cast<char>(code >> 8);
      *p++ = static_cast<char>(code & 0xFF);
    }
  }
  out.resize(static_cast<std::size_t>(p - first));
}

std::string EncodeCodePage932(std::u16string_view text) {
  std::string out;
  AppendCodePage932(text, out);
  return out;
}

std::u16string DecodeCodePage932(std::string_view bytes) {
  // Most texts a request brings (its variables, most form fields) are ASCII
  // throughout, or for a long start: that run is widened in one pass.
  std::size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  std::u16string out;
  out.reserve(bytes.size());
  out.resize(ascii);
  for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  for (size_t i = ascii; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out.push_back(byte);
      continue;
    }
    if (!IsLeadByte(byte)) {
      const std::uint16_t unit = tables::kSingleByteToUnit[byte];
      out.push_back(unit == 0 ? kDefaultUnit : static_cast<char16_t>(unit));
      continue;
    }
    if (i + 1 < bytes.size() && IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
      out.push_back(DecodePair(byte, static_cast<unsigned char>(bytes[i + 1])));
      ++i;
    } else {
      out.push_back(kDefaultUnit);
    }
  }
  return out;
}

std::int16_t CodePage932CharacterCode(char16_t unit) {
  if (unit < 0x80) return static_cast<std::int16_t>(unit);
  const std::uint16_t code = tables::kUnitToCode[unit];
  if (code == 0) return kCodePage932DefaultByte;
  return static_cast<std::int16_t>(code);
}

std::u16string CodePage932CharacterFromCode(std::uint32_t code) {
  if (code < 0x100) {
    const char byte = static_cast<char>(code);
    return DecodeCodePage932(std::string_view(&byte, 1));
  }
  const char bytes[2] = {static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
  return DecodeCodePage932(std::string_view(bytes, 2));
}

}  // namespace chat::platform
