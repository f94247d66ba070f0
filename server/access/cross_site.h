// Whether a posted request was sent by a page of another web site. A dispatcher's
// browser holds the server's password; a hostile page it visits may make it post the
// form, credentials and all. A browser says where a request comes from, and that is
// what decides:
//
//   Sec-Fetch-Site  where present, only "same-origin" (a page of this server) and
//                   "none" (typed in, a bookmark) pass;
//   Origin          else, where present, it must name the host and port of the Host
//                   header (a port left out is the scheme's own: 80, 443); "null"
//                   never passes;
//   neither         no browser of today: curl, scripts, monitoring systems, old
//                   clients; the request passes and is judged as any other.
//
// Behind a reverse proxy that passes Host on, a browser's Sec-Fetch-Site decides alone.
// Pure; the core asks it for every POST before anything is handed over.
#pragma once

#include <optional>
#include <string>

#include "request.h"

namespace vel {

// Why `request` (a complete request's bytes) comes from another site, for the JSON
// answer; nothing when it does not.
std::optional<std::string> CrossSiteReason(const HttpRequest& request);

// Whether `request` (any method) was made by a page of another web site, as far as its
// browser tells: CrossSiteReason, or a "same-site" Sec-Fetch-Site, or, without either
// header, a Referer of another host or port than Host. A hostile page can make a browser
// send credentials it chose (http://user:guess@server/), so wrong passwords of such
// requests must not lock the dispatcher's address out.
bool MadeByAnotherPage(const HttpRequest& request);

}  // namespace vel
