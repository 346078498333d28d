/*
 * Decides from plain strings, keeping no state, whether a caller name is usable and whether an
 * Origin header points at another site.
 */
#include "adminapi/cgi/request_checks.h"

#include <string>

#include "foundation/utility.h"

namespace cgi {

namespace {

// "host:port" with the scheme's default port removed.
std::string Authority(std::string_view authority, std::string_view scheme)
{
    std::string text = LowerAscii(authority);
    // The last colon is taken, so under https "[::1]:443" splits at its port and becomes "[::1]".
    std::size_t colon = text.rfind(':');
    // A colon inside an IPv6 literal "[::1]" is not a port separator.
    if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
        std::string port = text.substr(colon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") ||
            port.empty())
            text.erase(colon);
    }
    return text;
}

}  // namespace

bool IsWellFormedUserName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxUserNameLength || name.front() == '@' || name == "." ||
        name == "..")
        return false;
    // Read as unsigned, bytes of 0x80 and above pass; as negative chars they would fail the
    // control-character test.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    return true;
}

bool IsCrossSiteOrigin(std::string_view origin, std::string_view host)
{
    std::size_t sep = origin.find("://");
    if (sep == std::string_view::npos || host.empty())
        return true;
    std::string scheme = LowerAscii(origin.substr(0, sep));
    if (scheme != "http" && scheme != "https")
        return true;
    std::string_view rest = origin.substr(sep + 3);
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos)
        return true;
    return Authority(rest, scheme) != Authority(host, scheme);
}

}  // namespace cgi
