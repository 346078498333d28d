#include "foundation/ustring.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

TEST(Ustring, Smoke)
{
    ustring s("abc");
    s += "def";
    EXPECT_EQ(s.length(), 6u);
    EXPECT_STREQ(s.c_str(), "abcdef");
    EXPECT_EQ(s.find("cd"), 2u);
    EXPECT_EQ(s.substr(4), ustring("ef"));
    EXPECT_EQ(std::u16string(s.data16()), u"abcdef");
    EXPECT_TRUE(ustring("a") < ustring("b"));
    EXPECT_THROW(s.substr(7), std::out_of_range);
}
