// bench_micro: Google Benchmark micro benchmarks of a request's hot paths:
// decoding form text, writing lines in code page 932, and building the
// message section and the whole board page from a real store.
//
// The store benchmarks read the store that CHAT_DATABASE_URL names (a
// chat.db from bench_fill); without it they are skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "board/message_list.h"
#include "board/page_frame.h"
#include "gateway/form_input.h"
#include "gateway/gateway_state.h"
#include "gateway/response_output.h"
#include "platform/code_page_932.h"
#include "platform/utf8.h"

namespace {

using chat::gateway::Gateway;

// A browser's %-escaped code page 932 form of `utf8`.
std::u16string Escaped(const std::string& utf8) {
  const std::string bytes = chat::platform::EncodeCodePage932(chat::platform::Utf8ToUtf16(utf8));
  std::u16string out;
  for (unsigned char c : bytes) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back(c);
    } else {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      out += u'%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

const std::string kMessageText =
    "昨日の集まりはとても楽しかったです。皆さんありがとうございました！\r\n"
    "駅前に新しいラーメン屋ができたそうです。誰か一緒に行きませんか？\r\nﾃｽﾄ中です。";

// Standard output of the benchmarked code goes to /dev/null.
void DiscardOutput() {
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Gateway.StdOutput = null_fd;
}

void BM_DecodeFieldText(benchmark::State& state) {
  const std::u16string escaped = Escaped(kMessageText);
  for (auto _ : state) benchmark::DoNotOptimize(chat::gateway::DecodeFieldText(escaped));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * escaped.size()));
}
BENCHMARK(BM_DecodeFieldText);

void BM_ParsePostingBody(benchmark::State& state) {
  const std::u16string body = u"name=" + Escaped("山田太郎") + u"&address=taro%40example.jp&kakikomi=" +
                              Escaped(kMessageText) + u"&B1=" + Escaped("発言する");
  for (auto _ : state) {
    Gateway.FormFields.Reset();
    chat::gateway::AddFieldPairs(body);
    benchmark::DoNotOptimize(chat::gateway::FieldValue(u"kakikomi"));
  }
}
BENCHMARK(BM_ParsePostingBody);

void BM_EncodeCodePage932(benchmark::State& state) {
  const std::u16string text = chat::platform::Utf8ToUtf16(kMessageText);
  for (auto _ : state) benchmark::DoNotOptimize(chat::platform::EncodeCodePage932(text));
}
BENCHMARK(BM_EncodeCodePage932);

void BM_WriteLine(benchmark::State& state) {
  DiscardOutput();
  const std::u16string line = u"<HR><SMALL>NO.0015　　<A HREF=mailto:taro@example.jp>山田太郎</A>　　"
                              u"2020/01/01 0:24:15<P><P></SMALL>";
  for (auto _ : state) chat::gateway::WriteLine(line);
}
BENCHMARK(BM_WriteLine);

// Sets up the gateway for a request with these form fields.
bool PrepareRequest(benchmark::State& state, const std::u16string& query) {
  if (std::getenv("CHAT_DATABASE_URL") == nullptr) {
    state.SkipWithError("CHAT_DATABASE_URL names no store");
    return false;
  }
  DiscardOutput();
  Gateway.SCRIPT_NAME = u"/chat.cgi";
  Gateway.FormFields.Reset();
  chat::gateway::AddFieldPairs(query);
  return true;
}

void CloseView(std::unique_ptr<chat::store::StoreView> view) {
  view->records.Close();
  view->connection.Close();
}

void BM_MessageSectionFirstPage(benchmark::State& state) {
  if (!PrepareRequest(state, u"")) return;
  for (auto _ : state) CloseView(chat::board::WriteMessageSection());
}
BENCHMARK(BM_MessageSectionFirstPage);

void BM_MessageSectionOlderPage(benchmark::State& state) {
  if (!PrepareRequest(state, u"previous=15&B3=" + Escaped("次の発言を読む"))) return;
  for (auto _ : state) CloseView(chat::board::WriteMessageSection());
}
BENCHMARK(BM_MessageSectionOlderPage);

void BM_RenderBoard(benchmark::State& state) {
  if (!PrepareRequest(state, u"")) return;
  for (auto _ : state) chat::board::RenderBoard();
}
BENCHMARK(BM_RenderBoard);

}  // namespace

BENCHMARK_MAIN();
