/*
 * Checks the address classifiers and parsers against each other and against fixed values. One
 * table drives both: each text is classified as IPv4, IPv6 or neither, and an accepted one must
 * also parse and give the expected port. Further tests look at the parsed bytes and groups, at
 * overlong input and at the edges of the private IPv4 ranges.
 */
#include <gtest/gtest.h>

#include "foundation/lumacore/address_text.h"

namespace {

// One text with the expected answer of both classifiers; port is -1 where the text carries no port
// or is refused.
struct Case {
    const char* text;
    bool ipv4;
    bool ipv6;
    int port;
};

TEST(AddressText, ClassifiesLiterals)
{
    const Case cases[] = {
        {"127.0.0.1", true, false, -1},
        {"1.2.3.4:80", true, false, 80},
        {"0.0.0.0:0", true, false, 0},
        {"255.255.255.255:65535", true, false, 65535},
        {"1.2.3.256", false, false, -1},
        {"1.2.3.4:70000", false, false, -1},
        {"1.2.3.4:", false, false, -1},
        {"1.2.3.4:80x", false, false, -1},
        {"1.2.3", false, false, -1},
        {"1.2.3.4.5", false, false, -1},
        {"1.2.3.-4", false, false, -1},
        {" 1.2.3.4", false, false, -1},
        {"localhost", false, false, -1},
        {"", false, false, -1},
        {"::1", false, true, -1},
        {"[::1]", false, true, -1},
        {"[::1]:8080", false, true, 8080},
        {"::1:8080", false, true, -1},
        {"[::1]8080", false, false, -1},
        {"[::1]:", false, false, -1},
        {"[::1]:65536", false, false, -1},
        {"[::1", false, false, -1},
        {"fe80::1%eth0", false, false, -1},
        {"1:2:3:4:5:6:7:8", false, true, -1},
        {"1:2:3:4:5:6:7:8:9", false, false, -1},
        {"1:2", false, false, -1},
        {"1::2::3", false, false, -1},
        {"1::", false, true, -1},
        {"::", false, false, -1},
        {":::", false, false, -1},
        {"1:::2", false, false, -1},
        {":1:2:3:4:5:6:7", false, false, -1},
        {"1:2:3:4:5:6:7:", false, false, -1},
        {"12345::1", false, false, -1},
        {"ABCD:ef01::", false, true, -1},
        {"::ffff:192.168.1.1", false, true, -1},
        {"[::ffff:10.0.0.1]:443", false, true, 443},
        {"1:2:3:4:5:6:1.2.3.4", false, true, -1},
        {"1:2:3:4:5:6:7:1.2.3.4", false, false, -1},
        {"::ffff:1.2.3.256", false, false, -1},
        {"::g", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsIPv4Literal(c.text), c.ipv4);
        EXPECT_EQ(IsIPv6Literal(c.text), c.ipv6);
        // The start value is neither a port nor the -1 for "no port", so a parser that leaves the
        // variable untouched is caught.
        int port = -7;
        if (c.ipv4) {
            uint8_t q[4];
            ASSERT_EQ(ParseIPv4(c.text, q, &port), 0);
            EXPECT_EQ(port, c.port);
        }
        if (c.ipv6) {
            uint16_t g[8];
            ASSERT_EQ(ParseIPv6(c.text, g, &port), 0);
            EXPECT_EQ(port, c.port);
        }
    }
    EXPECT_FALSE(IsIPv4Literal(nullptr));
    EXPECT_FALSE(IsIPv6Literal(nullptr));
}

TEST(AddressText, ParsesValues)
{
    uint8_t q[4];
    int port;
    ASSERT_EQ(ParseIPv4("10.20.30.40:5", q, &port), 0);
    EXPECT_EQ(q[0], 10);
    EXPECT_EQ(q[3], 40);
    EXPECT_EQ(port, 5);

    uint16_t g[8];
    ASSERT_EQ(ParseIPv6("::ffff:192.168.1.1", g, &port), 0);
    // The dotted tail fills the last two groups: 192.168 becomes 0xc0a8 and 1.1 becomes 0x0101.
    const uint16_t mapped[8] = {0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], mapped[i]) << i;

    ASSERT_EQ(ParseIPv6("[1:2::7:8]:9", g, &port), 0);
    // Four groups are written out, so the double colon stands for the four zero groups in between.
    const uint16_t gap[8] = {1, 2, 0, 0, 0, 0, 7, 8};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], gap[i]) << i;
    EXPECT_EQ(port, 9);

    // Without brackets the last part belongs to the address: 8080 is read as hexadecimal into
    // g[7], and the port stays -1.
    ASSERT_EQ(ParseIPv6("::1:8080", g, &port), 0);
    EXPECT_EQ(g[6], 1);
    EXPECT_EQ(g[7], 0x8080);
    EXPECT_EQ(port, -1);
}

TEST(AddressText, RefusesOverlongText)
{
    // A valid address followed by 130 blanks, 145 characters in all.
    std::string longer = "1:2:3:4:5:6:7:8" + std::string(130, ' ');
    EXPECT_FALSE(IsIPv6Literal(longer.c_str()));
    // Here the length sits in the last group, whose 100 digits still have the value 0, so a check
    // of the value alone would not refuse it.
    std::string zeros = "0000:0000:0000:0000:0000:0000:0000:" + std::string(100, '0');
    EXPECT_FALSE(IsIPv6Literal(zeros.c_str()));
}

TEST(AddressText, PrivateRanges)
{
    const struct {
        uint8_t q[4];
        bool priv;
    } cases[] = {
        {{10, 1, 2, 3}, true},    {{172, 16, 0, 1}, true},  {{172, 31, 255, 255}, true},
        {{172, 15, 0, 1}, false}, {{172, 32, 0, 1}, false}, {{192, 168, 0, 1}, true},
        {{192, 169, 0, 1}, false}, {{8, 8, 8, 8}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPrivateIPv4(c.q), c.priv) << int(c.q[0]) << "." << int(c.q[1]);
}

}  // namespace
