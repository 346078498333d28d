// The CGI request layer (WebMan over cgi::ReadCgiRequest, the form fields,
// the strict JSON body, the browser facts) on an arbitrary request.
// Input: lines for REQUEST_METHOD, CONTENT_TYPE, CONTENT_LENGTH ("*" = the
// body's length), QUERY_STRING, HTTP_USER_AGENT, HTTP_ORIGIN and HTTP_HOST,
// then the body; a missing line leaves its variable unset.
// Properties: every field named in a readable request's query is found (a
// cut body makes the request unreadable); a JSON body is
// offered exactly for a POST sent as application/json, and is an object;
// the browser version is terminated within its buffer; the reply is one
// well-formed header block (every line ended by CR LF, no bare CR or LF)
// before its body.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adminapi/cgi/form_fields.h"
#include "adminapi/cgi/request_checks.h"
#include "adminapi/cgi/web_man.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kVariables[] = {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH", "QUERY_STRING",
                                  "HTTP_USER_AGENT", "HTTP_ORIGIN", "HTTP_HOST"};
constexpr size_t kVariableCount = sizeof kVariables / sizeof kVariables[0];

// The decoded names of the query's pairs (those a C string can ask for).
std::vector<std::string> QueryNames(std::string_view query)
{
    std::vector<std::string> names;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        std::string name = cgi::UrlDecode(pair.substr(0, pair.find('=')));
        if (name.find('\0') == std::string::npos)
            names.push_back(name);
    }
    return names;
}

// CONTENT_LENGTH as the request reader accepts it: decimal digits only, at
// most cgi::kMaxRequestBody.
bool LengthWithinLimit(const std::string& text)
{
    if (text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos)
        return true;
    const std::string digits = text.substr(first);
    return digits.size() <= 7 && std::stoul(digits) <= cgi::kMaxRequestBody;
}

// The request is read: CONTENT_LENGTH is absent, or accepted and no longer
// than the body that came (a cut body is refused).
bool RequestReadable(bool length_present, const std::string& length, size_t body_size)
{
    if (!length_present)
        return true;
    if (!LengthWithinLimit(length))
        return false;
    const size_t first = length.find_first_not_of('0');
    return first == std::string::npos || std::stoul(length.substr(first)) <= body_size;
}

// The reply's header block ends at the first empty line, and each line of it
// ends in CR LF with no other CR or LF.
bool WellFormedReply(const std::string& reply)
{
    size_t pos = 0;
    for (;;) {
        const size_t end = reply.find("\r\n", pos);
        if (end == std::string::npos)
            return false;
        const std::string_view line(reply.data() + pos, end - pos);
        if (line.find_first_of("\r\n") != std::string_view::npos)
            return false;
        if (line.empty())
            return true;
        pos = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string values[kVariableCount];
    bool present[kVariableCount] = {};
    for (size_t i = 0; i < kVariableCount; ++i) {
        const size_t eol = input.find('\n');
        if (eol == std::string_view::npos)
            break;
        values[i] = std::string(input.substr(0, eol));
        present[i] = values[i].find('\0') == std::string::npos;  // an environment value cannot hold one
        input.remove_prefix(eol + 1);
    }
    const std::string body(input);
    if (present[2] && values[2] == "*")
        values[2] = std::to_string(body.size());
    for (size_t i = 0; i < kVariableCount; ++i) {
        if (present[i])
            setenv(kVariables[i], values[i].c_str(), 1);
        else
            unsetenv(kVariables[i]);
    }
    unsetenv("REMOTE_USER");
    unsetenv("AUTH_TYPE");

    const int body_fd = memfd_create("body", MFD_CLOEXEC);
    FUZZ_CHECK(body_fd >= 0, "a memory file for the body");
    FUZZ_CHECK(write(body_fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()), "the body is stored");
    lseek(body_fd, 0, SEEK_SET);
    char* reply_text = nullptr;
    size_t reply_size = 0;
    FILE* reply_stream = open_memstream(&reply_text, &reply_size);
    {
        cgi::CgiReply reply(reply_stream);
        WebMan web(reply, body_fd);
        FUZZ_CHECK(!web.IsAuthorized(nullptr, 3, 1), "a request without a login is refused");

        _tag_qova_browser_info_ info;
        std::memset(&info, 'x', sizeof info);
        if (web.GetBrowserInfo(&info) == 0) {
            FUZZ_CHECK(std::memchr(info.version, '\0', sizeof info.version) != nullptr,
                       "the browser version is terminated within its buffer");
            FUZZ_CHECK(info.type >= kBrowserOther && info.type <= kBrowserSafari, "a known browser kind");
        }
        cgi::IsCrossSiteOrigin(values[5], values[6]);

        const bool read_ok = RequestReadable(present[2], values[2], body.size());
        const bool json_expected = read_ok && present[0] && values[0] == "POST" && present[1] &&
                                   cgi::IsJsonContentType(values[1]);
        Json::Value* json = web.In();
        FUZZ_CHECK((json != nullptr) == json_expected, "a JSON body exactly for a POST sent as JSON");
        if (json)
            FUZZ_CHECK(json->isObject(), "a JSON body is an object");
        Json::Value answer(Json::objectValue);
        for (const std::string& name : present[3] ? QueryNames(values[3]) : std::vector<std::string>()) {
            const char* value = web.In(name.c_str(), nullptr);
            FUZZ_CHECK(value != nullptr || !read_ok, "every field named in the query is found");
            if (value)
                answer["fields"].append(value);
        }
        web.WriteBody(answer);
    }  // the reply is finished here
    fclose(reply_stream);
    const std::string reply(reply_text, reply_size);
    free(reply_text);
    close(body_fd);
    FUZZ_CHECK(WellFormedReply(reply), "the reply starts with one well-formed header block");
    return 0;
}
