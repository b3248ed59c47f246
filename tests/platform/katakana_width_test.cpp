// Half-width to full-width katakana.
#include "platform/katakana_width.h"

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

// A half-width voiced or semi-voiced mark joins the letter before it only where one combined
// full-width letter exists (ｶﾞ to ガ, ｳﾞ to ヴ). After ｱ, ｯ or ﾜ it stays a separate full-width
// mark, and a mark with no letter before it stands alone.
TEST(KatakanaWidth, MapsAndComposes) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"ｶ", u"カ"},       {u"ｶﾞ", u"ガ"},     {u"ﾊﾟ", u"パ"},     {u"ｳﾞ", u"ヴ"},   {u"ﾎﾞﾎﾟ", u"ボポ"},
      {u"ﾂﾞ", u"ヅ"},      {u"ﾄﾞ", u"ド"},     {u"ｿﾞ", u"ゾ"},     {u"ﾞ", u"゛"},    {u"ﾟ", u"゜"},
      {u"ｱﾞ", u"ア゛"},    {u"ｶﾟ", u"カ゜"},   {u"ｯﾞ", u"ッ゛"},   {u"ﾜﾞ", u"ワ゛"}, {u"｡｢｣､･ｰ", u"。「」、・ー"},
      {u"ｦｧｬｯﾝ", u"ヲァャッン"}, {u"abc漢", u"abc漢"}, {u"ﾞﾞ", u"゛゛"},
  };
  for (const auto& c : cases) EXPECT_EQ(HalfWidthToFullWidth(c.in), c.out);
}

// Each unit of the half-width block U+FF61..U+FF9F must become exactly one unit in U+3000..U+30FF,
// so none is dropped, kept as it is or split.
TEST(KatakanaWidth, EveryHalfWidthCharacterHasAFullWidthForm) {
  for (char16_t unit = 0xFF61; unit <= 0xFF9F; ++unit) {
    const std::u16string full = HalfWidthToFullWidth(std::u16string(1, unit));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_TRUE(full[0] >= 0x3000 && full[0] <= 0x30FF) << std::hex << static_cast<int>(unit);
  }
}

}  // namespace
}  // namespace chat::platform
