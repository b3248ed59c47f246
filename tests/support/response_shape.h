// Test support: whether the bytes a request wrote to standard output are one
// whole response, and whether what it wrote to standard error goes with it.
// Free of the test framework, so that the fuzzers check their pages with it
// too.
#pragma once

#include <string>
#include <string_view>

namespace chat::testing {

// What is wrong with `output` as the response to one request, or "" when
// nothing is. A response is one page, whatever the output is (a pipe, a
// file, a FastCGI stream): the CGI header once, at the start, then the head,
// and the closing line once, at the end. The board page's status is
// "200 OK"; the error page's is one of the failure statuses (400, 403, 404,
// 409, 413, 422, 429, 500, 503), and a "Retry-After" line follows a 429 or a
// 503 and no other. Page
// boundaries are found by markup that no text from a request or the store can
// carry, since every "<" of those is escaped.
std::string ResponseFault(std::string_view output);

// What is wrong with `errors`, the standard error (or FastCGI error stream)
// of the request that wrote `output`, or "" when nothing is: after the error
// page, exactly one line naming the page's failure number and status; after
// anything else, nothing.
std::string ErrorLogFault(std::string_view output, std::string_view errors);

}  // namespace chat::testing
