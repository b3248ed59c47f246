// Build-time generator: asks glibc's iconv for every code page 932 mapping and
// writes them out as constant tables, so that chat.cgi converts text with two
// array look-ups and never loads a conversion module at run time.
//
// Usage: generate_code_page_932_tables OUTPUT.cpp
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts `in` with an open iconv descriptor; returns false when iconv
// refuses any of it (no mapping, or an invalid or incomplete sequence).
bool Convert(iconv_t cd, const std::string& in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> buffer(16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = buffer.data();
  size_t dst_left = buffer.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
  out.assign(buffer.data(), buffer.size() - dst_left);
  return true;
}

// The UTF-16LE result of decoding `bytes`, when it is exactly one unit.
int DecodeToUnit(iconv_t cd, const std::string& bytes) {
  std::string out;
  if (!Convert(cd, bytes, out) || out.size() != 2) return -1;
  return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  iconv_t decoder = iconv_open("UTF-16LE", "CP932");
  iconv_t encoder = iconv_open("CP932", "UTF-16LE");
  if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "iconv has no CP932 conversion: %s\n", std::strerror(errno));
    return 1;
  }

  // Single bytes: the character, 0xFFFF for a lead byte, 0 for a byte with no mapping.
  std::vector<unsigned> single(256, 0);
  for (int b = 0; b < 256; ++b) {
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (lead) {
      single[b] = 0xFFFF;
      continue;
    }
    const int unit = DecodeToUnit(decoder, std::string(1, static_cast<char>(b)));
    single[b] = unit < 0 ? 0 : static_cast<unsigned>(unit);
  }
  // Windows' code page 932 also maps these five bytes, which glibc leaves out.
  single[0x80] = 0x0080;
  single[0xA0] = 0xF8F0;
  single[0xFD] = 0xF8F1;
  single[0xFE] = 0xF8F2;
  single[0xFF] = 0xF8F3;
  // Double bytes: lead 0x81..0xFC by trail 0x40..0xFC; 0 where there is no mapping.
  std::vector<unsigned> pairs(0x7C * 0xBD, 0);
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (single[lead] != 0xFFFF) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const int unit = DecodeToUnit(decoder, bytes);
      if (unit > 0) pairs[(lead - 0x81) * 0xBD + (trail - 0x40)] = static_cast<unsigned>(unit);
    }
  }
  // Encoding: every UTF-16 unit outside the surrogates, asked of the encoder
  // itself, so that characters with several byte forms get the preferred one.
  std::vector<unsigned> encode(0x10000, 0);
  for (unsigned unit = 1; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    std::string in{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    std::string out;
    if (!Convert(encoder, in, out)) continue;
    if (out.size() == 1) encode[unit] = static_cast<unsigned char>(out[0]);
    if (out.size() == 2)
      encode[unit] = (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]);
  }
  // Keep only forms that decode back to the same character: glibc also maps a
  // few look-alikes one way (U+00A5 to the backslash byte, for instance), and
  // those characters have no code page 932 form of their own.
  for (unsigned unit = 1; unit < 0x10000; ++unit) {
    const unsigned code = encode[unit];
    if (code == 0) continue;
    const unsigned back = code < 0x100 ? single[code] : pairs[((code >> 8) - 0x81) * 0xBD + ((code & 0xFF) - 0x40)];
    if (back != unit) encode[unit] = 0;
  }
  for (unsigned b : {0x80u, 0xA0u, 0xFDu, 0xFEu, 0xFFu}) encode[single[b]] = b;
  // Closed once the tables are built, so that a sanitized build's leak check
  // does not fail the generator.
  iconv_close(decoder);
  iconv_close(encoder);

  FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  auto write_table = [file](const char* declaration, const std::vector<unsigned>& values) {
    std::fprintf(file, "%s = {\n", declaration);
    for (size_t i = 0; i < values.size(); ++i)
      std::fprintf(file, "0x%04X,%s", values[i], (i % 16 == 15) ? "\n" : "");
    std::fprintf(file, "};\n\n");
  };
  std::fprintf(file,
               "// Generated at build time from glibc's CP932 conversion. Do not edit.\n"
               "#include <cstdint>\n\n"
               "namespace chat::platform::tables {\n\n");
  write_table("extern const std::uint16_t kSingleByteToUnit[256];\nconst std::uint16_t kSingleByteToUnit[256]",
              single);
  write_table("extern const std::uint16_t kDoubleByteToUnit[0x7C * 0xBD];\n"
              "const std::uint16_t kDoubleByteToUnit[0x7C * 0xBD]",
              pairs);
  write_table("extern const std::uint16_t kUnitToCode[0x10000];\nconst std::uint16_t kUnitToCode[0x10000]",
              encode);
  std::fprintf(file, "}  // namespace chat::platform::tables\n");
  if (std::fclose(file) != 0) return 1;
  return 0;
}
