/*
 * Fills the request from the environment first and reads the body last, so the meta-variables are
 * set even when the result is not Ok. CONTENT_LENGTH is checked before the body buffer is sized
 * from it. Unset variables become empty strings; for Origin alone, presence is recorded apart from
 * the value.
 */
#include "adminapi/cgi/cgi_request.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace cgi {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Strict decimal: digits only, no sign, no blanks. Values above the limit
// are reported as such without overflowing.
bool ParseLength(const std::string& text, std::size_t& length, bool& too_large)
{
    length = 0;
    too_large = false;
    // An unset or empty CONTENT_LENGTH means a request without a body: length 0 and success.
    if (text.empty())
        return true;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Past the limit the number stops growing but the digits are still checked, so "99999999x"
        // is a bad length, not a too large one.
        if (!too_large) {
            length = length * 10 + static_cast<std::size_t>(c - '0');
            if (length > kMaxRequestBody)
                too_large = true;
        }
    }
    return true;
}

}  // namespace

ReadStatus ReadCgiRequest(CgiRequest& request, int fd)
{
    request.method = Env("REQUEST_METHOD");
    request.query = Env("QUERY_STRING");
    request.content_type = Env("CONTENT_TYPE");
    request.remote_user = Env("REMOTE_USER");
    request.auth_type = Env("AUTH_TYPE");
    request.user_agent = Env("HTTP_USER_AGENT");
    const char* origin = std::getenv("HTTP_ORIGIN");
    request.has_origin = origin != nullptr;
    request.origin = origin ? origin : "";
    request.host = Env("HTTP_HOST");
    if (request.host.empty()) {
        request.host = Env("SERVER_NAME");
        std::string port = Env("SERVER_PORT");
        if (!request.host.empty() && !port.empty())
            request.host += ":" + port;
    }

    std::size_t length = 0;
    bool too_large = false;
    if (!ParseLength(Env("CONTENT_LENGTH"), length, too_large))
        return ReadStatus::BadLength;
    if (too_large)
        return ReadStatus::TooLarge;

    request.body.resize(length);
    std::size_t got = 0;
    while (got < length) {
        // One read may return fewer bytes than asked, as pipes often do, so each pass continues at
        // offset got. An interrupted read is retried; end of input or another error ends the loop.
        ssize_t n = read(fd, request.body.data() + got, length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < length) {
        // A cut body is no request: its fields would be cut too.
        request.body.clear();
        return ReadStatus::ShortBody;
    }
    return ReadStatus::Ok;
}

}  // namespace cgi
