/*
 * Calls two checks on request strings directly, with no handler behind them: whether a user name
 * is well formed, and whether an Origin value names another site than the Host value.
 */
#include "adminapi/cgi/request_checks.h"

#include <gtest/gtest.h>
#include <string>

TEST(UserName, WellFormedNames)
{
    EXPECT_TRUE(cgi::IsWellFormedUserName("alice"));
    EXPECT_TRUE(cgi::IsWellFormedUserName("CORP\\bob"));
    EXPECT_TRUE(cgi::IsWellFormedUserName("j\xc3\xbcrgen"));
    EXPECT_TRUE(cgi::IsWellFormedUserName(std::string(cgi::kMaxUserNameLength, 'a')));

    EXPECT_FALSE(cgi::IsWellFormedUserName(""));
    EXPECT_FALSE(cgi::IsWellFormedUserName("@share"));
    EXPECT_FALSE(cgi::IsWellFormedUserName("../etc"));
    EXPECT_FALSE(cgi::IsWellFormedUserName(".."));
    EXPECT_FALSE(cgi::IsWellFormedUserName("."));
    EXPECT_FALSE(cgi::IsWellFormedUserName("a/b"));
    EXPECT_FALSE(cgi::IsWellFormedUserName("a\nb"));
    EXPECT_FALSE(cgi::IsWellFormedUserName("a\x7f"));
    // The length 3 keeps the NUL and the b; built from the bare literal, the string would end at
    // the NUL and be a well-formed name.
    EXPECT_FALSE(cgi::IsWellFormedUserName(std::string("a\0b", 3)));
    EXPECT_FALSE(cgi::IsWellFormedUserName(std::string(cgi::kMaxUserNameLength + 1, 'a')));
}

TEST(CrossSite, SameHostAndPortIsAllowed)
{
    struct Case { const char* origin; const char* host; bool cross; };
    // A missing port stands for the scheme's own, 80 for http and 443 for https: an http Origin
    // for nas matches nas:80 but not nas:443. The letter case of the host does not count, and a
    // value that is not just scheme, host and port is cross-site.
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://NAS.local:5000", "nas.local:5000", false},
        {"http://nas", "nas:80", false},
        {"https://nas", "nas:443", false},
        {"http://nas:80", "nas", false},
        {"http://[::1]:8080", "[::1]:8080", false},
        {"http://evil.example", "127.0.0.1:8080", true},
        {"http://127.0.0.1:9999", "127.0.0.1:8080", true},
        {"http://nas", "nas:443", true},
        {"null", "nas", true},
        {"", "nas", true},
        {"ftp://nas", "nas", true},
        {"http://nas@evil", "nas", true},
        {"http://nas/", "nas", true},
        {"http://nas", "", true},
        {"http://[::1]", "[::1]:8080", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgi::IsCrossSiteOrigin(c.origin, c.host), c.cross) << c.origin << " " << c.host;
}
