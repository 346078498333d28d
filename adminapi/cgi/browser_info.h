// The caller's browser as told by its User-Agent header.
#pragma once

#include <string_view>

// Browser kinds: the download headers pick the file-name form by them.
enum BrowserType {
    kBrowserOther = 0,
    kBrowserMsie = 1,     // Internet Explorer ("MSIE x" or "Trident/... rv:x")
    kBrowserFirefox = 2,
    kBrowserChrome = 3,   // Chrome and the browsers built on it (Edge, Opera)
    kBrowserSafari = 4,
};

struct _tag_qova_browser_info_ {
    int type;
    char version[32];  // "major.minor" digits as sent, NUL-terminated
};

namespace cgi {

// Fills `info` from a User-Agent text: 0, or -1 (info cleared) when the text
// is empty. An unrecognised browser is kBrowserOther with an empty version.
int ParseBrowserInfo(std::string_view user_agent, _tag_qova_browser_info_* info);

}  // namespace cgi
