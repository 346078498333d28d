#include "adminapi/json_access.h"

#include <gtest/gtest.h>

#include "adminapi/cgi/json_body.h"

TEST(JsonAccess, WrongTypesNeverThrow)
{
    Json::Value doc = cgi::ParseJsonObject(
        R"({"s":"text","i":5,"neg":-3,"big":9999999999,"r":2.5,"ri":4.0,"b":true,)"
        R"("n":null,"a":["x","y"],"mixed":["x",1],"o":{"k":1}})");

    EXPECT_EQ(JsonText(doc, "s"), "text");
    EXPECT_EQ(JsonText(doc, "i"), "5");
    EXPECT_EQ(JsonText(doc, "b"), "true");
    for (const char* key : {"n", "a", "o", "missing"})
        EXPECT_EQ(JsonText(doc, key), "") << key;

    int v = 77;
    EXPECT_TRUE(JsonInt(doc, "i", v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(JsonInt(doc, "neg", v));
    EXPECT_EQ(v, -3);
    EXPECT_TRUE(JsonInt(doc, "ri", v));
    EXPECT_EQ(v, 4);
    v = 77;
    for (const char* key : {"s", "big", "r", "b", "n", "a", "o", "missing"})
        EXPECT_FALSE(JsonInt(doc, key, v)) << key;
    EXPECT_EQ(v, 77);

    EXPECT_TRUE(JsonBool(doc, "b", false));
    EXPECT_TRUE(JsonBool(doc, "i", false));
    EXPECT_FALSE(JsonBool(doc, "s", false));
    EXPECT_TRUE(JsonBool(doc, "o", true));

    std::vector<std::string> list{"keep"};
    EXPECT_TRUE(JsonTextList(doc, "a", list));
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
    list = {"keep"};
    for (const char* key : {"mixed", "s", "o", "missing"})
        EXPECT_FALSE(JsonTextList(doc, key, list)) << key;
    EXPECT_EQ(list, (std::vector<std::string>{"keep"}));

    // A document that is not an object answers like a missing member.
    Json::Value array(Json::arrayValue);
    array.append(1);
    EXPECT_EQ(JsonText(array, "s"), "");
    EXPECT_FALSE(JsonInt(Json::Value("text"), "i", v));
    EXPECT_EQ(JsonMember(Json::Value(), "x"), nullptr);
}
