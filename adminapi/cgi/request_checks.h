// Checks on who sends a request and from where.
#pragma once

#include <string_view>

namespace cgi {

inline constexpr std::size_t kMaxUserNameLength = 255;

// A caller name as the web server's login may pass it on: not empty, at most
// kMaxUserNameLength bytes, no control characters, no "/", not "." or "..",
// not starting with "@" (the prefix of shared-folder accounts). Such a name
// can also name a folder.
bool IsWellFormedUserName(std::string_view name);

// True when the Origin header names another host (or port) than the one the
// request was sent to. "null" and unparsable origins count as cross-site.
// Default ports are ignored ("http://h" and host "h:80" are the same site).
bool IsCrossSiteOrigin(std::string_view origin, std::string_view host);

}  // namespace cgi
