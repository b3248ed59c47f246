// Reading pages back, and form bodies as browsers send them.
#include "support/page_reading.h"

#include <regex>

#include "platform/code_page_932.h"
#include "platform/utf8.h"

namespace chat::testing {

// Decodes code page 932 bytes through UTF-16 into UTF-8, so tests can compare what a page says
// with UTF-8 literals.
std::string Cp932ToUtf8(const std::string& bytes) {
  return platform::Utf16ToUtf8(platform::DecodeCodePage932(bytes));
}

// The reverse conversion, giving the bytes a browser on that code page would send.
std::string Utf8ToCp932(const std::string& text) {
  return platform::EncodeCodePage932(platform::Utf8ToUtf16(text));
}

// Splits on CRLF and converts each line on its own; a bare LF stays inside its line. Output ending
// in CRLF gives no empty last line: "a\r\nb" gives {"a", "b"}, "a\r\n" gives {"a"}, and empty
// output gives no lines.
std::vector<std::string> PageLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(Cp932ToUtf8(output.substr(start)));
      break;
    }
    lines.push_back(Cp932ToUtf8(output.substr(start, end - start)));
    start = end + 2;
  }
  return lines;
}

// The lines PageLines should give for a page's head: headers, the blank separator, then the form
// that posts back to `script_name`.
std::vector<std::string> FrameHeadLines(const std::string& script_name) {
  return {"Status: 200 OK",
          "Content-type: text/html; charset=Shift_JIS",
          "",
          "<HTML><HEAD><TITLE>Quarlen Velmiro Ver 0.9</TITLE>",
          "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>",
          "<META NAME=GENERATOR Content=Fennark by http://example.invalid/set-CHAT_GENERATOR_URL>",
          "</HEAD>",
          "<BODY bgcolor=#DDFFDD>",
          "<body link=#000000 vlink=#00FF00>",
          "<center><H2>Quarlix CHAT</H2></center><P><HR>",
          "<form ACTION=" + script_name + " METHOD=POST>",
          "名前： <input name=name maxlength=40 size=40>　",
          "メールアドレス：<input name=address maxlength=40 size=40><P><P>",
          "発言:（すべての項目が正しく入力されていないと書きこめません）<P>　<textarea rows=10 name=kakikomi "
          "cols=66></textarea>",
          "　　　<input type=submit value=発言する Name = B1 >"};
}

// Matches on decoded text and gives the numbers of every message heading in page order.
std::vector<long long> ShownIds(const std::string& output) {
  std::vector<long long> ids;
  const std::string text = Cp932ToUtf8(output);
  static const std::regex heading("<HR><SMALL>NO\\.([0-9]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), heading); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoll((*it)[1]));
  return ids;
}

// Matches the raw bytes and only the first such line. It gives -1 when no line has the number both
// as visible text and as the hidden value, and -2 when the two differ.
long long HiddenValue(const std::string& output, const std::string& name) {
  const std::regex field("\r\n([0-9]+)<input type=hidden name=" + name + " value=([0-9]+)>\r\n");
  std::smatch match;
  if (!std::regex_search(output, match, field)) return -1;
  if (match[1] != match[2]) return -2;  // the visible number must equal the value
  return std::stoll(match[2]);
}

bool IsErrorPage(const std::string& output) {
  return Cp932ToUtf8(output).find("<TITLE>内部エラー</TITLE>") != std::string::npos;
}

std::string StatusOf(const std::string& output) {
  // The value of a leading Status header; 8 is the length of "Status: ", so "Status: 404 Not
  // Found\r\n" gives "404 Not Found".
  if (!output.starts_with("Status: ")) return {};
  const size_t end = output.find("\r\n");
  return end == std::string::npos ? std::string() : output.substr(8, end - 8);
}

// Gives the text between the first <PRE> and the first </PRE>; 5 is the length of "<PRE>".
std::string ErrorMessageOf(const std::string& output) {
  const std::string text = Cp932ToUtf8(output);
  const size_t start = text.find("<PRE>");
  const size_t end = text.find("</PRE>");
  if (start == std::string::npos || end == std::string::npos) return {};
  return text.substr(start + 5, end - start - 5);
}

std::string FailureMessage(const std::string& description, std::int32_t number) {
  // A non-negative number gets an extra space where a minus sign would stand: 5 gives " Error
  // Number =  5", -3 gives " Error Number = -3".
  return description + " Error Number = " + (number >= 0 ? " " : "") + std::to_string(number);
}

// Keeps letters, digits and * - . _, turns a space into '+' and every other byte into %XX in
// upper-case hex: "a b&" gives "a+b%26", byte 0x82 gives "%82".
std::string FormEscape(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string PostingBody(const std::string& name, const std::string& address, const std::string& text,
                        const std::string& extra) {
  std::string body = "name=" + FormEscape(Utf8ToCp932(name)) + "&address=" + FormEscape(Utf8ToCp932(address)) +
                     "&kakikomi=" + FormEscape(Utf8ToCp932(text)) + "&B1=" + FormEscape(Utf8ToCp932("発言する"));
  // `extra` is appended as it stands, so the caller must escape it.
  if (!extra.empty()) body += "&" + extra;
  return body;
}

}  // namespace chat::testing
