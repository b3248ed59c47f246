// Letter case as the form lookups and the store's names ignore it.
#include "platform/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace chat::platform {
namespace {

TEST(TextCase, EqualsIgnoringCaseIsEqualityOfUpperCase) {
  const std::u16string texts[] = {u"",      u"id",     u"ID",     u"Id",       u"kakikomi", u"KAKIKOMI",
                                  u"kakikomI", u"kakiko", u"éa",    u"ÉA",       u"ÿ",        u"Ÿ",
                                  u"ωσ",    u"ΩΣ",     u"ς",      u"Σ",        u"ѐж",       u"ЀЖ",
                                  u"ｂ１",  u"Ｂ１",   u"b1",     u"名前",     u"名前 "};
  for (const std::u16string& a : texts) {
    for (const std::u16string& b : texts)
      EXPECT_EQ(EqualsIgnoringCase(a, b), UpperCase(a) == UpperCase(b)) << testing::PrintToString(a) << " "
                                                                       << testing::PrintToString(b);
  }
  EXPECT_TRUE(EqualsIgnoringCase(u"kakikomi", u"KaKiKoMi"));
  EXPECT_FALSE(EqualsIgnoringCase(u"ς", u"Σ"));  // final sigma stays as it is
}

}  // namespace
}  // namespace chat::platform
