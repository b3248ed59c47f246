// Test support: whether the bytes a request wrote to standard output are one
// whole response. Free of the test framework, so that the fuzzer checks its
// pages with it too.
#pragma once

#include <string>
#include <string_view>

namespace chat::testing {

// What is wrong with `output` as the response to one request, or "" when
// nothing is. A response is one page: the CGI header once, at the start, then
// the head, and the closing line once, at the end. On a pipe (`on_a_pipe`),
// where the error page cannot be written over what went before, a failure
// after the page began gives that page cut short followed by exactly one
// whole error page. Page boundaries are found by markup that no text from a
// request or the store can carry, since every "<" of those is escaped.
std::string ResponseFault(std::string_view output, bool on_a_pipe);

}  // namespace chat::testing
