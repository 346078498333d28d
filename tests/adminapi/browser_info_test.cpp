/*
 * Checks how ParseBrowserInfo turns a User-Agent string into a browser type and a version,
 * including an unknown agent, an empty one and an overlong version.
 */
#include "adminapi/cgi/browser_info.h"

#include <gtest/gtest.h>
#include <string>

TEST(BrowserInfo, KnownBrowsersAndTheirVersions)
{
    struct Case { const char* ua; int type; const char* version; };
    // Agents name several products, so the choice of token matters: the Edg string also holds
    // Chrome/119.0 yet yields 119.0.2151, and Safari's version comes from Version/17.1, not from
    // Safari/605.1.15.
    const Case cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", kBrowserMsie, "6.0"},
        {"Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko", kBrowserMsie, "11.0"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0",
         kBrowserFirefox, "120.0"},
        {"Mozilla/5.0 (X11) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.6045.105 "
         "Safari/537.36", kBrowserChrome, "119.0.6045.105"},
        {"Mozilla/5.0 (Windows) AppleWebKit/537.36 Chrome/119.0 Safari/537.36 Edg/119.0.2151",
         kBrowserChrome, "119.0.2151"},
        {"Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
         "Safari/605.1.15", kBrowserSafari, "17.1"},
        {"curl/8.4.0", kBrowserOther, ""},
    };
    for (const Case& c : cases) {
        _tag_qova_browser_info_ info;
        // An unknown agent such as curl still returns 0, with an empty version; only the empty
        // string below gives -1.
        EXPECT_EQ(cgi::ParseBrowserInfo(c.ua, &info), 0) << c.ua;
        EXPECT_EQ(info.type, c.type) << c.ua;
        EXPECT_STREQ(info.version, c.version) << c.ua;
    }
}

TEST(BrowserInfo, MissingAgentFailsAndLongVersionIsCut)
{
    _tag_qova_browser_info_ info;
    EXPECT_EQ(cgi::ParseBrowserInfo("", &info), -1);
    std::string ua = "Firefox/" + std::string(100, '9');
    EXPECT_EQ(cgi::ParseBrowserInfo(ua, &info), 0);
    // Of the 100 digits 31 are kept, followed by the terminating zero this conversion relies on.
    EXPECT_EQ(std::string(info.version), std::string(31, '9'));
}
