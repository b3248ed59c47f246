// bench_fcgi_memory: chat.fcgi's resident memory over a long run of mixed
// requests (first pages, paging, failures, postings), as one process serves
// them. Prints resident memory after the first 2,000 requests and after all
// of them, the growth between, and the peak; and checks every answer is one
// whole page.
//
// usage: bench_fcgi_memory CHAT_FCGI STOREDIR [REQUESTS]
// STOREDIR holds a chat.db (bench_fill); chat.fcgi is copied beside it and
// started on a socket there. REQUESTS defaults to 20,000.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fastcgi_client.h"

namespace {

// Every answer, the error page's too, begins with a status line (the error
// page's with the failure's status).
constexpr std::string_view kHeader = "Status: ";
constexpr std::string_view kTail = "</BODY></HTML>\r\n";

// The request numbered `i` of the mix: of every 20, 10 first pages, 4
// paging, 3 failures (after the page began, in the input, a body cut
// short) and 3 postings.
chat::fastcgi::Request MixedRequest(long i) {
  using chat::fastcgi::GetRequest;
  using chat::fastcgi::PostRequest;
  switch (i % 20) {
    case 1:
    case 9:
      return GetRequest("B3=x&previous=" + std::to_string(1 + i % 50));
    case 5:
    case 13:
      return GetRequest("B2=x&next=" + std::to_string(1 + i % 50));
    case 3:
      return GetRequest("B3=x&previous=0.5");
    case 7:
      return GetRequest("name=%G1");
    case 11: {
      chat::fastcgi::Request cut = PostRequest("name=a&address=b&kakikomi=c");
      cut.params.back().second = "4000";
      return cut;
    }
    case 15:
    case 17:
    case 19:
      return PostRequest("name=%96%BC%91O&address=a%40example.jp&kakikomi=%96%7B%95%B6+" + std::to_string(i) +
                         "%0D%0A%82%A0%82%A2%82%A4&B1=%94%AD%8C%BE");
    default:
      return GetRequest();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bench_fcgi_memory CHAT_FCGI STOREDIR [REQUESTS]\n", stderr);
    return 2;
  }
  const std::string directory = argv[2];
  const long total = argc > 3 ? std::atol(argv[3]) : 20000;
  const long warm = total / 10;
  const std::string program = directory + "/chat.fcgi";
  std::filesystem::copy_file(argv[1], program, std::filesystem::copy_options::overwrite_existing);
  chat::fastcgi::Responder responder(program, directory + "/bench.sock");

  long after_warm = -1;
  long broken = 0;
  chat::fastcgi::Connection connection(responder.socket_path());
  for (long i = 0; i < total; ++i) {
    const chat::fastcgi::Response response = connection.Send(MixedRequest(i), true);
    if (!response.ended || !response.output.starts_with(kHeader) || !response.output.ends_with(kTail)) ++broken;
    if (i + 1 == warm) after_warm = responder.ResidentKilobytes().first;
  }
  const auto [resident, peak] = responder.ResidentKilobytes();
  std::printf("chat.fcgi, %ld mixed requests on one connection (pages, paging, failures, postings)\n", total);
  std::printf("  resident after %ld: %ld kB\n", warm, after_warm);
  std::printf("  resident after %ld: %ld kB (growth %+ld kB; at most 1024 wanted)\n", total, resident,
              resident - after_warm);
  std::printf("  peak resident: %ld kB (at most 8192 wanted)\n", peak);
  std::printf("  answers that were not one whole page: %ld\n", broken);
  return broken == 0 ? 0 : 1;
}
