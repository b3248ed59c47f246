// The cross-site judgement from Sec-Fetch-Site, Origin and Host.
#include "board/cross_site.h"

#include "platform/text_case.h"

namespace chat::board {
namespace {

// `authority` without the port `default_port` (":80"), which a browser
// leaves out of an Origin and a client may or may not write in Host.
std::u16string_view WithoutPort(std::u16string_view authority, std::u16string_view default_port) {
  if (authority.ends_with(default_port)) authority.remove_suffix(default_port.size());
  return authority;
}

// The host of an authority "host[:port]" or "[v6]:port", without the port.
std::u16string_view HostOf(std::u16string_view authority) {
  if (authority.starts_with(u"[")) return authority.substr(0, authority.find(u']') + 1);
  return authority.substr(0, authority.find(u':'));
}

}  // namespace

bool IsCrossSitePosting(std::u16string_view sec_fetch_site, std::u16string_view origin, std::u16string_view host) {
  if (platform::EqualsIgnoringCase(sec_fetch_site, u"cross-site")) return true;
  if (origin.empty()) return false;
  // An origin is "scheme://host[:port]" and nothing more; the scheme may
  // differ from the board's (a proxy in front may end TLS), the host and
  // port may not.
  const auto scheme_end = origin.find(u"://");
  if (scheme_end == std::u16string_view::npos || host.empty()) return true;
  const std::u16string_view scheme = origin.substr(0, scheme_end);
  const std::u16string_view default_port = platform::EqualsIgnoringCase(scheme, u"https") ? u":443" : u":80";
  std::u16string_view from = WithoutPort(origin.substr(scheme_end + 3), default_port);
  host = WithoutPort(host, default_port);
  // A server may hand on the host without the port the visitor used
  // (Debian's nginx sets HTTP_HOST to $host): then the hosts alone compare.
  if (HostOf(host).size() == host.size()) from = HostOf(from);
  return !platform::EqualsIgnoringCase(from, host);
}

}  // namespace chat::board
