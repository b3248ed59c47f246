// The structure of a response (header, head and closing line, counted) and
// of the log line that goes with an error page.
#include "support/response_shape.h"

#include <vector>

namespace chat::testing {
namespace {

constexpr std::string_view kStatusStart = "Status: ";
constexpr std::string_view kRetryAfter = "Retry-After: ";
constexpr std::string_view kContentType = "Content-type: text/html; charset=Shift_JIS\r\n\r\n";
constexpr std::string_view kHeadStart = "<HTML><HEAD><TITLE>";
// The title line of the error page, "内部エラー" in code page 932.
constexpr std::string_view kErrorTitle = "<HTML><HEAD><TITLE>\x93\xe0\x95\x94\x83G\x83\x89\x81[</TITLE>\r\n";
constexpr std::string_view kTail = "</BODY></HTML>\r\n";

constexpr std::string_view kFailureStatuses[] = {
    "400 Bad Request", "403 Forbidden",         "404 Not Found",    "409 Conflict", "413 Content Too Large",
    "422 Unprocessable Content", "429 Too Many Requests", "500 Internal Server Error", "503 Service Unavailable"};

std::vector<std::size_t> Positions(std::string_view text, std::string_view piece) {
  std::vector<std::size_t> found;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    found.push_back(at);
  return found;
}

// The text of the first line (without CR LF) of `output` after `prefix`,
// or "" when the output does not start with it.
std::string_view FirstLineAfter(std::string_view output, std::string_view prefix) {
  if (!output.starts_with(prefix)) return {};
  const std::size_t end = output.find("\r\n");
  return end == std::string_view::npos ? std::string_view() : output.substr(prefix.size(), end - prefix.size());
}

// The number an error page shows after "Error Number = ": the last such
// label of its message line (the heading's SCRIPT_NAME and the description
// may hold the words too, but no "<PRE>" or "</PRE>": their "<" is escaped).
std::string_view ShownFailureNumber(std::string_view output) {
  constexpr std::string_view kLabel = " Error Number = ";
  const std::size_t message = output.find("<PRE>");
  const std::size_t end = output.find("</PRE>", message);
  if (message == std::string_view::npos || end == std::string_view::npos) return {};
  const std::size_t label = output.rfind(kLabel, end);
  if (label == std::string_view::npos || label < message) return {};
  std::string_view number = output.substr(label + kLabel.size(), end - label - kLabel.size());
  if (number.starts_with(' ')) number.remove_prefix(1);
  return number;
}

}  // namespace

std::string ResponseFault(std::string_view output) {
  if (output.empty()) return "nothing was written";
  const std::string_view status = FirstLineAfter(output, kStatusStart);
  if (status.empty()) return "no status line first";
  std::size_t header_end = kStatusStart.size() + status.size() + 2;
  const std::string_view retry_after = FirstLineAfter(output.substr(header_end), kRetryAfter);
  if (!retry_after.empty()) header_end += kRetryAfter.size() + retry_after.size() + 2;
  if (output.substr(header_end, kContentType.size()) != kContentType) return "no content type after the status";
  const std::vector<std::size_t> heads = Positions(output, kHeadStart);
  if (heads.size() != 1) return std::to_string(heads.size()) + " page heads";
  if (heads.front() != header_end + kContentType.size()) return "the page head is not right after the header";
  const std::vector<std::size_t> tails = Positions(output, kTail);
  if (tails.size() != 1) return std::to_string(tails.size()) + " closing lines";
  if (tails.front() + kTail.size() != output.size()) return "bytes after the closing line";
  const bool error_page = output.substr(heads.front(), kErrorTitle.size()) == kErrorTitle;
  if (!error_page) return status == "200 OK" ? "" : "the board page with status " + std::string(status);
  bool known = false;
  for (std::string_view failure_status : kFailureStatuses) known = known || status == failure_status;
  if (!known) return "the error page with status " + std::string(status);
  const bool passes = status.starts_with("503") || status.starts_with("429");
  if (passes == retry_after.empty()) return "Retry-After with status " + std::string(status);
  return "";
}

std::string ErrorLogFault(std::string_view output, std::string_view errors) {
  const bool error_page = output.find(kErrorTitle) != std::string_view::npos;
  if (!error_page) return errors.empty() ? "" : "written without a failure: " + std::string(errors);
  if (errors.empty() || errors.back() != '\n' || errors.find('\n') != errors.size() - 1)
    return "not one line after the error page: " + std::string(errors);
  const std::string_view status = FirstLineAfter(output, kStatusStart).substr(0, 3);
  const std::string expected =
      ": failure=" + std::string(ShownFailureNumber(output)) + " source=";
  if (errors.find(expected) == std::string_view::npos) return "the line names another failure: " + std::string(errors);
  if (errors.find(" status=" + std::string(status) + " method=\"") == std::string_view::npos)
    return "the line names another status than " + std::string(status) + ": " + std::string(errors);
  if (errors.find(" description=\"") == std::string_view::npos) return "no description: " + std::string(errors);
  return "";
}

}  // namespace chat::testing
