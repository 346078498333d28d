#include "foundation/hex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(HexText, EncodesLowerCaseAndDecodesOnlyThat)
{
    EXPECT_EQ(HexText(std::string("\x0a\xff\x00\x10", 4)), "0aff0010");
    EXPECT_EQ(HexText(""), "");
    std::string out = "old";
    HexEncode("\x01", out);
    EXPECT_EQ(out, "01");

    struct Case {
        std::string text;
        int result;
        std::string out; // what out holds afterwards (it starts as "old")
    };
    const std::vector<Case> cases = {
        {"0aff", 0, std::string("\x0a\xff", 2)},
        {"", 0, ""},
        {"00", 0, std::string(1, '\0')},
        {"0AFF", -1, ""},                  // upper case is refused at once
        {"abc", -1, "old"},                // odd length: untouched
        {"ab0g", -1, "\xab"},              // the bytes before the bad pair
        {"0a ", -1, "old"},
    };
    for (const Case& c : cases) {
        out = "old";
        EXPECT_EQ(HexDecode(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }

    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    ASSERT_EQ(HexDecode(HexText(all), out), 0);
    EXPECT_EQ(out, all);
}
