// Half-width to full-width katakana, with the sound marks composed.
#include "platform/katakana_width.h"

namespace chat::platform {
namespace {

constexpr char16_t kFirstHalfWidth = u'\uFF61';
constexpr char16_t kLastHalfWidth = u'\uFF9F';
constexpr char16_t kHalfVoicedMark = u'\uFF9E';
constexpr char16_t kHalfSemiVoicedMark = u'\uFF9F';

// Full-width forms of U+FF61 to U+FF9F, in order.
constexpr char16_t kFullWidth[] = {
    u'。', u'「', u'」', u'、', u'・', u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ', u'ョ', u'ッ', u'ー',
    u'ア', u'イ', u'ウ', u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ', u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ',
    u'チ', u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ', u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ', u'ミ',
    u'ム', u'メ', u'モ', u'ヤ', u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン', u'゛', u'゜'};
static_assert(std::size(kFullWidth) == kLastHalfWidth - kFirstHalfWidth + 1);

bool IsHalfWidth(char16_t unit) { return unit >= kFirstHalfWidth && unit <= kLastHalfWidth; }

// The single full-width character for `base` with the mark, or 0 when
// JIS X 0208 has none. Voiced forms follow their base at +1; semi-voiced
// ones (the ha row only) at +2.
char16_t Compose(char16_t base, char16_t mark) {
  const bool ha_row = base == u'ハ' || base == u'ヒ' || base == u'フ' || base == u'ヘ' || base == u'ホ';
  if (mark == kHalfSemiVoicedMark) return ha_row ? static_cast<char16_t>(base + 2) : 0;
  if (base == u'ウ') return u'ヴ';
  if (ha_row) return static_cast<char16_t>(base + 1);
  const bool ka_to_to = base >= u'カ' && base <= u'ト' && base != u'ッ';
  // Within カ..ト the voiceable letters are those whose next code is their
  // voiced form: every letter but the small ッ.
  return ka_to_to ? static_cast<char16_t>(base + 1) : 0;
}

}  // namespace

std::u16string HalfWidthToFullWidth(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (!IsHalfWidth(unit)) {
      out.push_back(unit);
      continue;
    }
    const char16_t full = kFullWidth[unit - kFirstHalfWidth];
    const bool is_mark = unit == kHalfVoicedMark || unit == kHalfSemiVoicedMark;
    if (!is_mark && i + 1 < text.size() &&
        (text[i + 1] == kHalfVoicedMark || text[i + 1] == kHalfSemiVoicedMark)) {
      if (const char16_t composed = Compose(full, text[i + 1]); composed != 0) {
        out.push_back(composed);
        ++i;
        continue;
      }
    }
    out.push_back(full);
  }
  return out;
}

}  // namespace chat::platform
