/*
 * Checks how ReadCgiRequest fills a CgiRequest from the CGI environment variables and a body
 * descriptor, and which ReadStatus it returns when the length or the body is unusable. The tests
 * change the process environment, so each one holds a SavedProcessState while it runs. The length
 * is judged before the body is read, which several tests prove by passing -1 as the descriptor.
 */
#include "adminapi/cgi/cgi_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "adminapi/cgi_test_util.h"
#include "support/process_state.h"

using cgi::CgiRequest;
using cgi::ReadStatus;

TEST(CgiRequest, ReadsMetaVariablesAndExactlyContentLengthBytes)
{
    SavedProcessState saved;  // the CGI variables set here
    std::string length = "5";
    SetCgiEnv("POST", "a=1", "application/json", &length);
    setenv("REMOTE_USER", "alice", 1);
    setenv("AUTH_TYPE", "Basic", 1);
    setenv("HTTP_HOST", "127.0.0.1:8080", 1);
    setenv("HTTP_USER_AGENT", "curl/8", 1);
    unsetenv("HTTP_ORIGIN");
    // Ten bytes are on offer but CONTENT_LENGTH is 5, so "EXTRA" must stay out of the body.
    int fd = BodyFd("helloEXTRA");
    CgiRequest request;
    EXPECT_EQ(cgi::ReadCgiRequest(request, fd), ReadStatus::Ok);
    close(fd);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.query, "a=1");
    EXPECT_EQ(request.body, "hello");
    EXPECT_EQ(request.remote_user, "alice");
    EXPECT_EQ(request.auth_type, "Basic");
    EXPECT_EQ(request.host, "127.0.0.1:8080");
    // A separate flag records whether the Origin header was sent at all.
    EXPECT_FALSE(request.has_origin);
}

TEST(CgiRequest, HostFallsBackToServerNameAndPort)
{
    SavedProcessState saved;  // the CGI variables set here
    unsetenv("HTTP_HOST");
    setenv("SERVER_NAME", "nas", 1);
    setenv("SERVER_PORT", "5000", 1);
    SetCgiEnv("GET", "", nullptr, nullptr);
    CgiRequest request;
    // Without a CONTENT_LENGTH no body is read, so the descriptor -1 does no harm.
    EXPECT_EQ(cgi::ReadCgiRequest(request, -1), ReadStatus::Ok);
    EXPECT_EQ(request.host, "nas:5000");
    EXPECT_EQ(request.body, "");
}

TEST(CgiRequest, BodyLimitIsOneMebibyte)
{
    SavedProcessState saved;  // the CGI variables set here
    // The limit is inclusive: a body of exactly kMaxRequestBody bytes is accepted whole.
    std::string body(cgi::kMaxRequestBody, 'x');
    std::string length = std::to_string(body.size());
    SetCgiEnv("POST", "", "application/x-www-form-urlencoded", &length);
    int fd = BodyFd(body);
    CgiRequest at_limit;
    EXPECT_EQ(cgi::ReadCgiRequest(at_limit, fd), ReadStatus::Ok);
    close(fd);
    EXPECT_EQ(at_limit.body.size(), cgi::kMaxRequestBody);

    // One byte more, or a huge number, is refused before anything is read.
    for (std::string too_long : {std::to_string(cgi::kMaxRequestBody + 1),
                                 std::string("99999999999999999999999999")}) {
        SetCgiEnv("POST", "", "application/json", &too_long);
        CgiRequest request;
        // Trying to read from -1 would give ShortBody, so TooLarge shows that the length alone
        // decided. The 26-digit value does not fit in 64 bits and must not wrap to a small length.
        EXPECT_EQ(cgi::ReadCgiRequest(request, -1), ReadStatus::TooLarge) << too_long;
    }
}

TEST(CgiRequest, MalformedContentLengthIsRefused)
{
    SavedProcessState saved;  // the CGI variables set here
    // Only plain digits count as a length; strtol, for one, would accept a sign or leading space
    // and stop quietly at the "a" of "12a".
    for (std::string bad : {"-1", "12a", " 5", "0x10", "+3"}) {
        SetCgiEnv("POST", "", "application/json", &bad);
        CgiRequest request;
        EXPECT_EQ(cgi::ReadCgiRequest(request, -1), ReadStatus::BadLength) << bad;
    }
}

// A body that ends, or cannot be read, before CONTENT_LENGTH bytes is no
// request: its last field would be cut ("del_cnt=5000" read as "del_cnt=5").
TEST(CgiRequest, ShortOrUnreadableBodyIsRefused)
{
    SavedProcessState saved;  // the CGI variables set here
    // Reading a descriptor opened for writing only fails with an error, unlike the end of input in
    // the cases before it.
    int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(write_only, 0);
    // These are 27 bytes; the announced 30 would leave room for the three zeros of "del_cnt=5000".
    int cut = BodyFd("action=config_set&del_cnt=5");
    int empty = BodyFd("");
    struct Case {
        const char* name;
        const char* length;
        int fd;
    } cases[] = {
        {"cut by end of input", "30", cut},
        {"nothing came", "2", empty},
        {"read error", "5", write_only},
        {"no descriptor", "1", -1},
    };
    for (const Case& c : cases) {
        std::string length = c.length;
        SetCgiEnv("POST", "a=1", "application/x-www-form-urlencoded", &length);
        CgiRequest request;
        EXPECT_EQ(cgi::ReadCgiRequest(request, c.fd), ReadStatus::ShortBody) << c.name;
        // The bytes that did arrive are not handed on, so a caller cannot use a partial body by
        // mistake.
        EXPECT_EQ(request.body, "") << c.name;
    }
    close(cut);
    close(empty);
    close(write_only);
}
