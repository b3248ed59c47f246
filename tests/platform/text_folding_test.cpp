// Width and case folding, as the deny-word rule matches words.
#include "platform/text_folding.h"

#include <gtest/gtest.h>

#include <string>

namespace chat::platform {
namespace {

TEST(TextFolding, TextsThatReadAlikeFoldAlike) {
  const struct {
    std::u16string a;
    std::u16string b;
  } same[] = {
      {u"viagra", u"VIAGRA"},
      {u"ｖｉａｇｒａ", u"viagra"},           // full-width ASCII letters
      {u"Ｖｉａｇｒａ", u"vIAGRA"},
      {u"ｶｼﾞﾉ", u"カジノ"},                  // half-width katakana with a voiced mark
      {u"ﾊﾟﾁﾝｺ", u"パチンコ"},
      {u"ｶｼﾞﾉ１２３", u"カジノ123"},
      {u"http：／／", u"HTTP://"},            // full-width punctuation
      {u"a\u3000b", u"A B"},                    // the ideographic space
      {u"ＡＢＣ－ｘｙｚ", u"abc-XYZ"},
  };
  for (const auto& c : same) EXPECT_EQ(FoldForMatching(c.a), FoldForMatching(c.b)) << testing::PrintToString(c.a);
  const struct {
    std::u16string a;
    std::u16string b;
  } different[] = {
      {u"カジノ", u"かじの"},  // hiragana is another word
      {u"カシノ", u"カジノ"},  // a voiced mark changes the word
      {u"漢字", u"漢学"},
  };
  for (const auto& c : different)
    EXPECT_NE(FoldForMatching(c.a), FoldForMatching(c.b)) << testing::PrintToString(c.a);
  EXPECT_EQ(FoldForMatching(u"ﾃｽﾄ ｗｗｗ"), u"テスト WWW");
}

}  // namespace
}  // namespace chat::platform
