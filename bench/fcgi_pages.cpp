// bench_fcgi_pages: sends first-page requests to a FastCGI responder that
// already listens on a Unix socket, as nginx sends them (its fastcgi_params
// and a browser's headers, a new connection for each request), and checks
// that every answer is the whole page. Made to drive a responder run under
// callgrind (bench/fcgi_instructions.sh), where figures per request come
// from the difference between two counts of requests.
//
// usage: bench_fcgi_pages SOCKET COUNT [QUERY]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fastcgi_client.h"

namespace {

constexpr std::string_view kHeader = "Status: 200 OK\r\n";
constexpr std::string_view kTail = "</BODY></HTML>\r\n";

// The parameters nginx's /etc/nginx/fastcgi_params sends for a GET of
// /chat.fcgi, with a browser's usual headers.
chat::fastcgi::Request PageRequest(const std::string& query) {
  chat::fastcgi::Request request;
  const std::string uri = "/chat.fcgi" + (query.empty() ? "" : "?" + query);
  request.params = {
      {"QUERY_STRING", query},
      {"REQUEST_METHOD", "GET"},
      {"CONTENT_TYPE", ""},
      {"CONTENT_LENGTH", ""},
      {"SCRIPT_NAME", "/chat.fcgi"},
      {"REQUEST_URI", uri},
      {"DOCUMENT_URI", "/chat.fcgi"},
      {"DOCUMENT_ROOT", "/usr/share/nginx/html"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"REQUEST_SCHEME", "http"},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"SERVER_SOFTWARE", "nginx/1.22.1"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"REMOTE_PORT", "51234"},
      {"SERVER_ADDR", "127.0.0.1"},
      {"SERVER_PORT", "8080"},
      {"SERVER_NAME", ""},
      {"REDIRECT_STATUS", "200"},
      {"HTTP_HOST", "127.0.0.1:8080"},
      {"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)"},
      {"HTTP_ACCEPT", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"HTTP_ACCEPT_LANGUAGE", "ja,en-US;q=0.9,en;q=0.8"},
  };
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bench_fcgi_pages SOCKET COUNT [QUERY]\n", stderr);
    return 2;
  }
  const std::string socket = argv[1];
  const long count = std::atol(argv[2]);
  const chat::fastcgi::Request request = PageRequest(argc > 3 ? argv[3] : "");
  long broken = 0;
  std::size_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    const chat::fastcgi::Response response = chat::fastcgi::SendOnce(socket, request);
    if (!response.ended || !response.output.starts_with(kHeader) || !response.output.ends_with(kTail)) ++broken;
    bytes = response.output.size();
  }
  std::printf("%ld requests, %zu bytes each, %ld not a whole page\n", count, bytes, broken);
  return broken == 0 ? 0 : 1;
}
