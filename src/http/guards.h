// Request checks shared by the handlers.
#pragma once
#include <string_view>

#include "http/http.h"

// True when the Origin (or, without Origin, the Referer) names exactly the Host of the request.
bool sameOrigin(const Request& r);
// True when the browser says another site's page sent the request (Sec-Fetch-Site cross-site or
// same-site; our own pages send same-origin, typed addresses none).
bool fromOtherSite(const Request& r);
// True when the Host header names the loopback interface (127.0.0.1, localhost, [::1]; any port).
bool loopbackHost(std::string_view host);
// Host part ("name:port") of a URL as written; false when the URL cannot be parsed.
bool urlHost(std::string_view url, std::string& host);
