// The CGI/1.1 request as the web server hands it over: meta-variables from
// the environment and the body from standard input, read once per process.
//
// The body is read only up to CONTENT_LENGTH and never beyond
// kMaxRequestBody; a larger announced body is not read at all, and one
// that ends (or fails to read) before CONTENT_LENGTH bytes is refused.
#pragma once

#include <cstddef>
#include <string>

namespace cgi {

inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;

struct CgiRequest {
    std::string method;        // REQUEST_METHOD
    std::string query;         // QUERY_STRING
    std::string content_type;  // CONTENT_TYPE
    std::string body;          // standard input, CONTENT_LENGTH bytes at most
    std::string remote_user;   // REMOTE_USER: set by the web server's login
    std::string auth_type;     // AUTH_TYPE
    std::string host;          // HTTP_HOST, or SERVER_NAME[:SERVER_PORT]
    std::string origin;        // HTTP_ORIGIN
    bool has_origin = false;
    std::string user_agent;    // HTTP_USER_AGENT
};

enum class ReadStatus {
    Ok,
    TooLarge,     // CONTENT_LENGTH above kMaxRequestBody: answer 413
    BadLength,    // CONTENT_LENGTH is not a decimal number: answer 400
    ShortBody,    // fewer than CONTENT_LENGTH bytes could be read: answer 400
};

// Fills `request` from the environment and reads the body from `fd`.
// A body cut short by end of input or a read error leaves `body` empty.
ReadStatus ReadCgiRequest(CgiRequest& request, int fd);

}  // namespace cgi
