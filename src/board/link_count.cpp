// Link counting over folded text.
#include "board/link_count.h"

namespace chat::board {
namespace {

bool IsLetterOrDigit(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }

}  // namespace

int CountLinks(std::u16string_view folded) {
  int links = 0;
  // "TTP://" ends every form with a scheme; "TTPS://" every secure one.
  for (std::u16string_view scheme : {std::u16string_view(u"TTP://"), std::u16string_view(u"TTPS://")}) {
    for (auto at = folded.find(scheme); at != std::u16string_view::npos; at = folded.find(scheme, at + 1)) ++links;
  }
  constexpr std::u16string_view kWww = u"WWW.";
  for (auto at = folded.find(kWww); at != std::u16string_view::npos; at = folded.find(kWww, at + 1)) {
    const bool after_scheme = at >= 2 && folded.substr(at - 2, 2) == u"//";
    const bool host_follows = at + kWww.size() < folded.size() && IsLetterOrDigit(folded[at + kWww.size()]);
    if (!after_scheme && host_follows) ++links;
  }
  return links;
}

}  // namespace chat::board
