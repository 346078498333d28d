// "client_link_get": the download address of the desktop sync client.
#include "adminapi/update_link.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

// Only the header's types and constants are used: libcurl itself is loaded
// at run time.
#define CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "adminapi/cgi/json_body.h"
#include "adminapi/handler_log.h"
#include "adminapi/json_access.h"
#include "adminapi/tarnwell_handler.h"
#include "appliance/sdk/keyvalue.h"
#include "foundation/shared_library.h"
#include "foundation/utility.h"
#include "pkgctl/package_paths.h"

namespace {

// The client build the update server is asked about.
constexpr const char* kClientBuild = "3497";
// The runtime package's file name of libcurl.
constexpr const char* kCurlLibrary = "libcurl.so.4";
// Buffers for the settings' values.
constexpr int kSettingBytes = 4096;

// The libcurl functions this action uses, looked up in the library loaded
// for this call only.
class Curl {
public:
    // True when the library and every function were found.
    bool Load()
    {
        // The chain stops at the first name not found and leaves the later pointers null, so
        // nothing here may be called unless Load returned true.
        return Find(global_init, "curl_global_init") && Find(global_cleanup, "curl_global_cleanup") &&
               Find(easy_init, "curl_easy_init") && Find(easy_setopt, "curl_easy_setopt") &&
               Find(easy_perform, "curl_easy_perform") && Find(easy_cleanup, "curl_easy_cleanup") &&
               Find(easy_strerror, "curl_easy_strerror") && Find(easy_escape, "curl_easy_escape") &&
               Find(free, "curl_free");
    }

    // decltype takes only the type from the curl header and never evaluates the name, so the
    // program needs no link to libcurl.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_escape) easy_escape = nullptr;
    decltype(&curl_free) free = nullptr;

private:
    // Fn is deduced from the pointer passed in, so each looked-up symbol gets the signature the
    // curl header declares for it.
    template <typename Fn>
    bool Find(Fn*& function, const char* name)
    {
        function = library_.Function<Fn>(name);
        return function != nullptr;
    }

    // The pointers above lead into this library, so the Curl object must outlive every handle and
    // string obtained through them.
    SharedLibrary library_{kCurlLibrary};
};

// One setting's text ("" when missing or unreadable).
std::string Setting(const char* key)
{
    char buffer[kSettingBytes] = {};
    // Any return but 1 counts as no value, and the readers below then keep their defaults.
    if (VLIBCFileGetKeyValue(UpdateServerConfPath().c_str(), key, buffer, sizeof buffer, 0) != 1)
        return "";
    return buffer;
}

// A positive number of seconds, or `fallback`.
long Seconds(const char* key, long fallback)
{
    std::string text = Setting(key);
    if (text.empty())
        return fallback;
    // strtol sets errno on overflow but does not reset it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "30" gives 30, while "30s", "0", "-5" and a value too large
    // for long all give the fallback.
    return errno == 0 && *end == '\0' && value > 0 ? value : fallback;
}

// `text` URL-escaped by libcurl; "" when it cannot.
std::string Escaped(Curl& curl, CURL* handle, const std::string& text)
{
    char* escaped = curl.easy_escape(handle, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return "";
    // Copied first, since the escaped text belongs to libcurl and has to go back through
    // curl_free.
    std::string out = escaped;
    curl.free(escaped);
    return out;
}

// Sets the transfer's options; false (logged) when libcurl refuses one.
bool SetOptions(Curl& curl, CURL* handle, const UpdateServerSettings& settings, const std::string& url,
                std::string& body)
{
    // A static member has no `this` and so fits libcurl's callback form. The exact type matters
    // because easy_setopt is variadic and converts nothing, which is also why the numbers passed
    // below are long.
    size_t (*write)(void*, size_t, size_t, void*) = &TarnwellHandler::WriteToStream;
    // The first refused option ends the chain. WRITEDATA hands `body` to WriteToStream as its
    // `user` argument, so the string must live until the transfer ends. NOSIGNAL keeps libcurl
    // from using signals for its timeouts.
    bool ok = curl.easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
              curl.easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
              curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout) == CURLE_OK &&
              curl.easy_setopt(handle, CURLOPT_TIMEOUT, settings.timeout) == CURLE_OK &&
              (settings.ca_file.empty() ||
               curl.easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK);
    // Only http and https; a libcurl older than the text form takes the
    // bit mask.
    if (ok && curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
        ok = curl.easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) ==
             CURLE_OK;
    if (!ok)
        HandlerSyslog(__LINE__, "cannot set the options of the update query");
    return ok;
}

}  // namespace

UpdateServerSettings ReadUpdateServerSettings()
{
    UpdateServerSettings settings;
    // Guarded because an empty text would wipe out the default server; `ca_file` needs no such
    // test, as its default is already empty.
    if (std::string server = Setting("server"); !server.empty())
        settings.server = server;
    settings.ca_file = Setting("ca_file");
    settings.connect_timeout = Seconds("connect_timeout", settings.connect_timeout);
    settings.timeout = Seconds("timeout", settings.timeout);
    return settings;
}

bool IsHttpAddress(const std::string& address)
{
    for (const char* scheme : {"http://", "https://"}) {
        size_t length = strlen(scheme);
        if (address.size() > length && strncasecmp(address.c_str(), scheme, length) == 0 &&
            address[length] != '/')
            return true;
    }
    return false;
}

size_t TarnwellHandler::WriteToStream(void* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    // Guards the product below: a wrapped one would look small and pass the size limit. Testing
    // count first avoids a division by zero.
    if (count != 0 && size > SIZE_MAX / count)
        return 0;
    // The subtraction that follows cannot wrap, because the string starts empty and grows only
    // here, never past the limit. With 65000 bytes held, 536 more are accepted and 537 end the
    // transfer.
    size_t bytes = size * count;
    // Returning less than was offered makes libcurl end the transfer.
    if (bytes > kInstallerAnswerMax - body->size())
        return 0;
    body->append(static_cast<const char*>(data), bytes);
    return bytes;
}

int QueryInstallerUrl(const std::string& build, const std::string& os, const std::string& arch,
                      std::string& body)
{
    // Starts the size count of WriteToStream at zero. A transfer that breaks off can leave part of
    // an answer here, so `body` counts only when 0 is returned.
    body.clear();
    UpdateServerSettings settings = ReadUpdateServerSettings();
    // Tested before libcurl is loaded, so a wrong setting costs no library load.
    if (!IsHttpAddress(settings.server)) {
        HandlerSyslog(__LINE__, "the update server is not an http(s) address: %s", settings.server.c_str());
        return -1;
    }
    Curl curl;
    if (!curl.Load())
        return -1;
    if (curl.global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        HandlerSyslog(__LINE__, "curl_global_init() failed");
        return -1;
    }
    CURL* handle = curl.easy_init();
    if (!handle) {
        // This path returns before the common cleanup at the end, so it has to undo global_init
        // itself.
        curl.global_cleanup();
        return 0;
    }
    std::string server = settings.server;
    while (server.size() > 1 && server.back() == '/')
        server.pop_back();
    // Escaping keeps a value inside its own parameter: "a&b" is sent as "a%26b".
    std::string url = server + "/tarnwell/index.php?" + "c=updates&m=installer&server=" +
                      Escaped(curl, handle, build) + "&os=" + Escaped(curl, handle, os) +
                      "&arch=" + Escaped(curl, handle, arch);
    // Stays -1 unless the transfer completes, and both outcomes run through the cleanup below. An
    // HTTP error status still counts as a completed transfer here, so its page goes on to the
    // parser.
    int result = -1;
    if (SetOptions(curl, handle, settings, url, body)) {
        CURLcode code = curl.easy_perform(handle);
        if (code != CURLE_OK)
            HandlerSyslog(__LINE__, "curl_ezsy_perform() failed: %s\n", curl.easy_strerror(code));
        else
            result = 0;
    }
    // The handle goes first, since global_cleanup ends the library state it relies on.
    curl.easy_cleanup(handle);
    curl.global_cleanup();
    return result;
}

int ParseInstallerUrl(const std::string& body, std::string& url)
{
    Json::Value document;
    if (!cgi::ParseJsonDocument(body, document)) {
        HandlerSyslog(__LINE__, "fail to parse installer info from update server.");
        return -1;
    }
    if (document.empty()) {
        HandlerSyslog(__LINE__, "can't find installer info");
        return -1;
    }
    const Json::Value* installer = JsonMember(document, "installer");
    // Without an "installer" member the link is empty, skips the address check and still ends in
    // 0; ClientLinkGet then replies with success and an empty "download_link".
    std::string link = installer ? JsonText(*installer, "url") : "";
    // The page offers the link for download: nothing but a web address.
    if (!link.empty() && !IsHttpAddress(link)) {
        HandlerSyslog(__LINE__, "the installer link is not an http(s) address");
        return -1;
    }
    // Set only once every check has passed, so a failure leaves the caller's `url` as it was.
    url = link;
    return 0;
}

void TarnwellHandler::ClientLinkGet()
{
    const std::string os_type = m_web.In("os_type", "");
    const std::string platform = m_web.In("platform", "");
    // Both tests must hold: "Linux" with "x86_64" gives x86_64, but any other system gives i686
    // even on 64 bits. The search is case-sensitive, so it uses the text as sent and not the
    // lowered copy.
    const char* arch =
        os_type.find("Linux") != std::string::npos && platform.find("64") != std::string::npos ? "x86_64" : "i686";
    const std::string os = LowerAscii(os_type);

    Json::Value result(Json::objectValue);
    std::string body, url;
    // The answer is parsed only when the query returned 0; a failure of either step gives the page
    // the same error key, and the log tells which it was.
    bool success = QueryInstallerUrl(kClientBuild, os, arch, body) >= 0 && ParseInstallerUrl(body, url) >= 0;
    if (success)
        result["download_link"] = url;
    else
        SetError(result, "warning", "err_get_download_link_fail");
    SetSuccess(result, success);
    WriteResponse(result, kJsonContentType);
}
