// Code page 932 tables against Python's cp932 codec as an independent oracle.
#include "platform/code_page_932.h"

#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"

namespace chat::platform {
namespace {

// Runs the oracle once: for every byte pair and every BMP unit, what
// Python's cp932 codec gives ("-" when it refuses).
std::string RunOracle() {
  const char* script =
      "import sys\n"
      "out=[]\n"
      "def dec(b):\n"
      "    try: s=b.decode('cp932')\n"
      "    except UnicodeDecodeError: return '-'\n"
      "    return '%04X'%ord(s) if len(s)==1 else '-'\n"
      "for b in range(256): out.append(dec(bytes([b])))\n"
      "for lead in range(0x81,0x100):\n"
      "    for trail in range(0x40,0xFD): out.append(dec(bytes([lead,trail])))\n"
      "for u in range(1,0x10000):\n"
      "    if 0xD800<=u<=0xDFFF: out.append('-'); continue\n"
      "    try: out.append(chr(u).encode('cp932').hex().upper())\n"
      "    except UnicodeEncodeError: out.append('-')\n"
      "sys.stdout.write(' '.join(out))\n";
  testing::ChildSetup setup;
  setup.arguments = {"-c", script};
  const testing::ChildOutcome outcome = testing::RunChild("python3", setup);
  return outcome.exit_status == 0 ? outcome.output : std::string();
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(CodePage932, AgreesWithPythonCodec) {
  const std::string oracle = RunOracle();
  ASSERT_FALSE(oracle.empty()) << "python3 with the cp932 codec is needed for this test";
  size_t at = 0;
  auto next = [&]() {
    const size_t space = oracle.find(' ', at);
    std::string token = oracle.substr(at, space == std::string::npos ? std::string::npos : space - at);
    at = space == std::string::npos ? oracle.size() : space + 1;
    return token;
  };
  int decode_checked = 0, encode_checked = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string expected = next();
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (lead) continue;
    const std::u16string got = DecodeCodePage932(std::string(1, static_cast<char>(b)));
    ASSERT_EQ(got.size(), 1u);
    if (expected != "-") {
      EXPECT_EQ(std::stoi(expected, nullptr, 16), got[0]) << "byte " << b;
      ++decode_checked;
    }
  }
  for (int lead = 0x81; lead < 0x100; ++lead) {
    for (int trail = 0x40; trail < 0xFD; ++trail) {
      const std::string expected = next();
      const bool is_lead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
      if (!is_lead || trail == 0x7F) continue;
      const std::u16string got = DecodeCodePage932(std::string{static_cast<char>(lead), static_cast<char>(trail)});
      ASSERT_EQ(got.size(), 1u);
      if (expected == "-")
        EXPECT_EQ(got[0], u'\u30FB') << std::hex << lead << " " << trail;
      else
        EXPECT_EQ(std::stoi(expected, nullptr, 16), got[0]) << std::hex << lead << " " << trail;
      ++decode_checked;
    }
  }
  for (int unit = 1; unit < 0x10000; ++unit) {
    const std::string expected = next();
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const std::u16string text(1, static_cast<char16_t>(unit));
    const std::string got = EncodeCodePage932(text);
    if (expected == "-") {
      EXPECT_EQ(got, "?") << std::hex << unit;
    } else if (Hex(got) != expected) {
      // Python differs in two known ways: it picks the NEC-selected form of
      // characters that also have an IBM extension form (both decode to the
      // character), and it maps a few look-alikes one way (U+301C to the
      // bytes of U+FF5E). Ours must then be another form of the same
      // character, or "?" where no byte form decodes back to it.
      if (got == "?") {
        std::string bytes;
        for (size_t i = 0; i < expected.size(); i += 2)
          bytes.push_back(static_cast<char>(std::stoi(expected.substr(i, 2), nullptr, 16)));
        EXPECT_NE(DecodeCodePage932(bytes), text) << std::hex << unit;
      } else {
        EXPECT_EQ(DecodeCodePage932(got), text) << std::hex << unit;
      }
    }
    ++encode_checked;
  }
  EXPECT_GT(decode_checked, 7000);
  EXPECT_GT(encode_checked, 7000);
}

TEST(CodePage932, CharacterCodesAndByteForms) {
  EXPECT_EQ(EncodeCodePage932(u"\u3000"), "\x81\x40");
  EXPECT_EQ(EncodeCodePage932(u"\uFF9E"), "\xDE");
  EXPECT_EQ(EncodeCodePage932(u"山"), "\x8E" "R");
  EXPECT_EQ(CodePage932CharacterCode(u'\u3000'), -32448);
  EXPECT_EQ(CodePage932CharacterCode(u'A'), 65);
  EXPECT_EQ(CodePage932CharacterCode(u'\uFF76'), 0xB6);
  EXPECT_EQ(CodePage932CharacterCode(u'\u301C'), '?');
  // A character beyond the BMP is one character, so one "?"; a lone half too.
  EXPECT_EQ(EncodeCodePage932(u"a\U0001F600b"), "a?b");
  EXPECT_EQ(EncodeCodePage932(std::u16string(1, u'\xD800') + u"x"), "?x");
  EXPECT_EQ(CodePage932CharacterFromCode(0x8341), u"ア");
  EXPECT_EQ(CodePage932CharacterFromCode(0x41), u"A");
  // A lead byte without its trail byte, and one with a trail out of range.
  EXPECT_EQ(DecodeCodePage932("\x82"), u"\u30FB");
  EXPECT_EQ(DecodeCodePage932("\x82\x20"), u"\u30FB ");
}

TEST(CodePage932, AppendsToWhatIsThereAndHandlesSurrogatesAtTheEnds) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {std::u16string(1, u'\xD83D'), "?"},                 // a high half that ends the text
      {std::u16string{u'x', u'\xDE00'}, "x?"},             // a low half alone
      {u"\U0001F600", "?"},                               // a pair that is the whole text
      {u"山\U0001F600", "\x8E" "R?"},                       // a pair that ends the text
      {u"\uFF76\u3000A", "\xB6\x81\x40" "A"},               // one, two and one byte
  };
  for (const auto& c : cases) {
    std::string out = "head:";
    AppendCodePage932(c.text, out);
    EXPECT_EQ(out, "head:" + c.bytes);
  }
  // A long text of every kind of unit: the same bytes as its units one by one.
  std::u16string text;
  std::string expected;
  for (int round = 0; round < 300; ++round) {
    for (char16_t unit : {u'a', u'\u3000', u'\uFF76', u'\u301C', u'\u9F98', u'~'}) {
      text.push_back(unit);
      expected += EncodeCodePage932(std::u16string(1, unit));
    }
  }
  EXPECT_EQ(EncodeCodePage932(text), expected);
}

}  // namespace
}  // namespace chat::platform
