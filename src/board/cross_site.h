// Whether a browser sent a posting from a page of another site.
#pragma once

#include <string_view>

namespace chat::board {

// True when the request's headers say that a page of another site
// sent it: Sec-Fetch-Site (`sec_fetch_site`, HTTP_SEC_FETCH_SITE) is
// "cross-site", or an Origin (`origin`, HTTP_ORIGIN) is present and its host
// and port are not the Host the request was sent to (`host`, HTTP_HOST;
// letter case ignored, as host names are; the hosts alone when HTTP_HOST
// carries no port, as Debian's nginx passes it), an Origin of "null" (a sandboxed
// or local page) included. A request with neither header (a script, an old
// browser) is not judged here: false.
bool IsCrossSitePosting(std::u16string_view sec_fetch_site, std::u16string_view origin, std::u16string_view host);

}  // namespace chat::board
