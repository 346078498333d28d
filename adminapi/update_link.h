// The update server's answer to "where is the desktop sync client for this
// operating system and processor": one GET of
//   <server>/tarnwell/index.php?c=updates&m=installer&server=<build>&os=<os>&arch=<arch>
// answered with a JSON document whose "installer"."url" is the address.
//
// Where the server is and how long to wait for it are settings, in the
// key-value file UpdateServerConfPath() (pkgctl/package_paths.h):
//   server           "http(s)://host[:port]" (default kDefaultUpdateServer)
//   ca_file          certificates to check an https server against
//                    (default: the system's)
//   connect_timeout  seconds to connect (default kConnectTimeoutSeconds)
//   timeout          seconds for the whole exchange (default kTimeoutSeconds)
//
// libcurl is loaded (dlopen) inside QueryInstallerUrl only: the program
// starts once per request and every other action must not pay for it.
#pragma once

#include <string>

// The update server of the package's maker, until the setting names another.
inline constexpr const char* kDefaultUpdateServer = "https://update.tarnwell.example";
// Long enough for a slow link, short enough that the page's request does not
// hang on a server that is down.
inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kTimeoutSeconds = 30;
// The answer is a small document; anything longer is not one.
inline constexpr size_t kInstallerAnswerMax = 64 * 1024;

struct UpdateServerSettings {
    std::string server = kDefaultUpdateServer;
    std::string ca_file;
    long connect_timeout = kConnectTimeoutSeconds;
    long timeout = kTimeoutSeconds;
};

// The settings file's values over the defaults (a missing file or key, or
// a timeout that is not a positive number, keeps the default).
UpdateServerSettings ReadUpdateServerSettings();

// True for an "http://" or "https://" address with a host (letter case of
// the scheme aside).
bool IsHttpAddress(const std::string& address);

// Asks the update server; every value goes into the query URL-escaped, only
// http and https are spoken, redirects are not followed. 0 with `body` = the
// answer (empty when libcurl could make no handle); -1 (logged) when the
// server is not an http(s) address, libcurl cannot be loaded, the exchange
// fails or times out, or the answer exceeds kInstallerAnswerMax.
int QueryInstallerUrl(const std::string& build, const std::string& os, const std::string& arch,
                      std::string& body);

// "installer"."url" of the answer: 0 with `url` set ("" when the document
// has none); -1 (logged) when the answer is not JSON, is an empty document,
// or names a link that is not an http(s) address.
int ParseInstallerUrl(const std::string& body, std::string& url);
