#include "adminapi/cgi/browser_info.h"

#include <cstring>

namespace cgi {

namespace {

// Copies the version that follows `token` in `ua` (digits and dots).
bool VersionAfter(std::string_view ua, std::string_view token, _tag_qova_browser_info_* info)
{
    std::size_t at = ua.find(token);
    if (at == std::string_view::npos)
        return false;
    std::size_t start = at + token.size();
    std::size_t end = start;
    while (end < ua.size() && end - start < sizeof(info->version) - 1 &&
           ((ua[end] >= '0' && ua[end] <= '9') || ua[end] == '.'))
        ++end;
    std::memcpy(info->version, ua.data() + start, end - start);
    info->version[end - start] = '\0';
    return true;
}

}  // namespace

int ParseBrowserInfo(std::string_view ua, _tag_qova_browser_info_* info)
{
    std::memset(info, 0, sizeof(*info));
    if (ua.empty())
        return -1;
    // Order matters: Chromium browsers also name Safari, and Edge names
    // Chrome; Internet Explorer 11 has no "MSIE" any more.
    if (VersionAfter(ua, "MSIE ", info)) {
        info->type = kBrowserMsie;
    } else if (ua.find("Trident/") != std::string_view::npos && VersionAfter(ua, "rv:", info)) {
        info->type = kBrowserMsie;
    } else if (VersionAfter(ua, "Firefox/", info)) {
        info->type = kBrowserFirefox;
    } else if (VersionAfter(ua, "Edg/", info) || VersionAfter(ua, "OPR/", info) ||
               VersionAfter(ua, "Chrome/", info)) {
        info->type = kBrowserChrome;
    } else if (ua.find("Safari/") != std::string_view::npos && VersionAfter(ua, "Version/", info)) {
        info->type = kBrowserSafari;
    } else {
        info->type = kBrowserOther;
    }
    return 0;
}

}  // namespace cgi
