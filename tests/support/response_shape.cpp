// The structure of a response: header, head and closing line, counted.
#include "support/response_shape.h"

#include <vector>

namespace chat::testing {
namespace {

constexpr std::string_view kHeader = "Status: 200 OK\r\nContent-type: text/html; charset=Shift_JIS\r\n\r\n";
constexpr std::string_view kHeadStart = "<HTML><HEAD><TITLE>";
// The title line of the error page, "内部エラー" in code page 932.
constexpr std::string_view kErrorTitle = "<HTML><HEAD><TITLE>\x93\xe0\x95\x94\x83G\x83\x89\x81[</TITLE>\r\n";
constexpr std::string_view kTail = "</BODY></HTML>\r\n";

std::vector<std::size_t> Positions(std::string_view text, std::string_view piece) {
  std::vector<std::size_t> found;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    found.push_back(at);
  return found;
}

}  // namespace

std::string ResponseFault(std::string_view output, bool on_a_pipe) {
  if (output.empty()) return "nothing was written";
  // Each page begins where its head does, the CGI header right before it.
  const std::vector<std::size_t> heads = Positions(output, kHeadStart);
  if (heads.empty()) return "no page head";
  std::vector<std::size_t> pages;
  for (std::size_t head : heads) {
    if (head < kHeader.size() || output.substr(head - kHeader.size(), kHeader.size()) != kHeader)
      return "a page head without the CGI header right before it";
    pages.push_back(head - kHeader.size());
  }
  if (pages.front() != 0) return "bytes before the first page";
  const std::vector<std::size_t> tails = Positions(output, kTail);
  if (tails.size() != 1) return std::to_string(tails.size()) + " closing lines";
  if (tails.front() + kTail.size() != output.size()) return "bytes after the closing line";
  if (pages.size() == 1) return "";
  if (!on_a_pipe) return std::to_string(pages.size()) + " pages in a file that the error page must replace";
  if (pages.size() > 2) return std::to_string(pages.size()) + " pages";
  // A page cut short (the closing line is the last page's), then the error page.
  if (output.substr(heads[0], kErrorTitle.size()) == kErrorTitle) return "an error page followed by another page";
  if (output.substr(heads[1], kErrorTitle.size()) != kErrorTitle) return "a page cut short, then not the error page";
  return "";
}

}  // namespace chat::testing
