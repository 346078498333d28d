/*
 * Checks the JSON access helpers against documents holding one member of each awkward kind. The
 * getters that return a bool must leave their output argument as it was on failure, so the tests
 * preload it with a marker value and look for it afterwards.
 */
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

    // The marker 77 shows whether a failed call wrote to `v`. 4.0 is taken as 4, while 2.5 has a
    // fraction and 9999999999 is beyond a 32-bit int, so both are refused.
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

    // Ids may come as decimal text or as whole numbers. The largest accepted text is 2^64-1;
    // "over" is one more and must fail, not wrap to 0.
    const Json::Value ids = cgi::ParseJsonObject(
        R"({"t":"42","max":"18446744073709551615","n":7,"ri":3.0,"over":"18446744073709551616",)"
        R"("neg":"-1","nneg":-1,"sp":" 4","tail":"4x","empty":"","r":2.5,"b":true,"nul":null})");
    const std::pair<const char*, uint64_t> taken[] = {
        {"t", 42}, {"max", UINT64_MAX}, {"n", 7}, {"ri", 3}};
    for (const auto& [key, expected] : taken) {
        uint64_t id = 0;
        EXPECT_TRUE(JsonU64(ids, key, id)) << key;
        EXPECT_EQ(id, expected) << key;
    }
    for (const char* key : {"over", "neg", "nneg", "sp", "tail", "empty", "r", "b", "nul", "missing"}) {
        uint64_t id = 9;
        EXPECT_FALSE(JsonU64(ids, key, id)) << key;
        EXPECT_EQ(id, 9u) << key;
    }

    EXPECT_TRUE(JsonNullOrAbsent(doc, "n"));
    EXPECT_TRUE(JsonNullOrAbsent(doc, "missing"));
    EXPECT_FALSE(JsonNullOrAbsent(doc, "s"));
    EXPECT_TRUE(JsonNullOrAbsent(Json::Value("text"), "s"));

    // The last argument is the fallback: a text and an object give it back, while the number 5
    // counts as true.
    EXPECT_TRUE(JsonBool(doc, "b", false));
    EXPECT_TRUE(JsonBool(doc, "i", false));
    EXPECT_FALSE(JsonBool(doc, "s", false));
    EXPECT_TRUE(JsonBool(doc, "o", true));

    std::vector<std::string> list{"keep"};
    EXPECT_TRUE(JsonTextList(doc, "a", list));
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
    list = {"keep"};
    // "mixed" starts with a valid text, so an unchanged list proves that nothing is stored before
    // every element has been checked.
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
