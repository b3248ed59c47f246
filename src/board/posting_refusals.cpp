// The visitor's words for each refusal: what was refused and when to try
// again.
#include "board/posting_refusals.h"

#include <string>

#include "platform/decimal_text.h"

namespace chat::board {

using platform::DecimalText;

// The visitor reads the interval and the seconds left. The same wait also becomes the refusal's
// retry-after.
PostingRefusal IntervalRefusal(std::int64_t interval_seconds, std::int64_t wait_seconds) {
  return PostingRefusal(platform::kRefusedInterval,
                        u"続けて投稿することはできません。同じIPアドレスからの投稿は" + DecimalText(interval_seconds) +
                            u"秒に1回までです。あと" + DecimalText(wait_seconds) +
                            u"秒待ってから、もう一度送信して下さい。",
                        wait_seconds);
}

// The text gives the board-wide limit a minute and the wait, and the wait doubles as the
// retry-after seconds.
PostingRefusal BoardBusyRefusal(std::int64_t per_minute, std::int64_t wait_seconds) {
  return PostingRefusal(platform::kRefusedBoardBusy,
                        u"ただいま投稿が混み合っています。この掲示板には全体で1分間に" + DecimalText(per_minute) +
                            u"件までしか投稿できません。" + DecimalText(wait_seconds) +
                            u"秒ほど待ってから、もう一度送信して下さい。",
                        wait_seconds);
}

// The text also counts a resend on page reload as a duplicate. It passes no retry time, so the
// retry-after stays 0.
PostingRefusal DuplicateRefusal(std::int64_t minutes) {
  return PostingRefusal(platform::kRefusedDuplicate,
                        u"同じ名前で同じ内容の発言が、" + DecimalText(minutes) +
                            u"分以内にすでに投稿されています。同じ発言は二度書きこめません"
                            u"（ページを再読み込みしたときの再送信もこれに当たります）。");
}

// The visitor is told to post from this board's own form. There is no retry time, because waiting
// changes nothing.
PostingRefusal CrossSiteRefusal() {
  return PostingRefusal(platform::kRefusedCrossSite,
                        u"ほかのサイトのページから送られた投稿は受け付けません。"
                        u"この掲示板のページを開き、その投稿フォームから送信して下さい。");
}

// There is no retry time, and the denied word itself is not named to the visitor.
PostingRefusal DeniedWordRefusal() {
  return PostingRefusal(platform::kRefusedDeniedWord,
                        u"この投稿には掲示板の管理者が禁止している語句が含まれているため、受け付けられません。");
}

// There is no retry time, because the address stays denied until the rules change.
PostingRefusal DeniedAddressRefusal() {
  return PostingRefusal(platform::kRefusedDeniedAddress,
                        u"このIPアドレスからの投稿は、掲示板の管理者によって禁止されています。");
}

// Any field other than name or address is described as the message. The text quotes the limit and
// the length exactly as passed in.
PostingRefusal TooLongRefusal(PostingField field, std::int64_t limit, std::int64_t length) {
  const std::u16string what = field == PostingField::kName      ? u"名前"
                              : field == PostingField::kAddress ? u"メールアドレス"
                                                                : u"発言";
  return PostingRefusal(platform::kRefusedTooLong, what + u"が長すぎます。" + what + u"は" + DecimalText(limit) +
                                                       u"文字以内にして下さい（送られたのは" + DecimalText(length) +
                                                       u"文字です）。");
}

// Only the limit is shown, not how many links were found.
PostingRefusal TooManyLinksRefusal(std::int64_t limit) {
  return PostingRefusal(platform::kRefusedTooManyLinks,
                        u"リンク（http:// など）が多すぎます。1つの発言に書けるリンクは" + DecimalText(limit) +
                            u"個までです。");
}

}  // namespace chat::board
