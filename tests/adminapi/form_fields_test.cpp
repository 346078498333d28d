/*
 * Checks the parsing of request input on literal strings, without an appliance: percent decoding,
 * form pairs, content types and JSON bodies. FormFields gathers pairs over several AddEncoded
 * calls, and ParseJsonObject gives an object even for bad input. A refused body is an empty
 * object, so a caller finds no members instead of getting an error.
 */
#include "adminapi/cgi/form_fields.h"

#include <gtest/gtest.h>

#include "adminapi/cgi/json_body.h"

using cgi::FormFields;

TEST(UrlDecode, DecodesPlusAndPercentAndKeepsBrokenEscapes)
{
    // The expected text is a std::string so that it can hold a zero byte: "a%00b" decodes to three
    // bytes, and the explicit length 3 keeps the literal from ending after "a".
    struct Case { const char* in; std::string out; };
    const Case cases[] = {
        {"a+b", "a b"},           {"%41%62", "Ab"},      {"%e4%B8%AD", "\xe4\xb8\xad"},
        {"100%", "100%"},         {"%4", "%4"},          {"%zz1", "%zz1"},
        {"%2B", "+"},             {"a%00b", std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgi::UrlDecode(c.in), c.out) << c.in;
}

TEST(FormFields, FirstOccurrenceWinsAndEmptyPairsAreSkipped)
{
    FormFields fields;
    // The empty pair between the two "&" is dropped, and "flag" without "=" is stored with an
    // empty value.
    fields.AddEncoded("action=list_node&&path=%2Fa+b&flag&action=other");
    // The second call adds "x" but cannot replace "action": what was added first wins across calls
    // too.
    fields.AddEncoded("action=from_body&x=1");
    ASSERT_NE(fields.Find("action"), nullptr);
    EXPECT_EQ(*fields.Find("action"), "list_node");
    EXPECT_EQ(*fields.Find("path"), "/a b");
    EXPECT_EQ(*fields.Find("flag"), "");
    EXPECT_EQ(*fields.Find("x"), "1");
    EXPECT_EQ(fields.Find("Action"), nullptr);  // names are case-sensitive
    EXPECT_EQ(fields.Find("missing"), nullptr);
}

TEST(ContentType, MediaTypeIgnoresCaseAndParameters)
{
    EXPECT_TRUE(cgi::IsJsonContentType("application/json"));
    EXPECT_TRUE(cgi::IsJsonContentType("Application/JSON; charset=UTF-8"));
    // The whole media type has to match; a matching beginning is not enough.
    EXPECT_FALSE(cgi::IsJsonContentType("application/jsonp"));
    EXPECT_FALSE(cgi::IsJsonContentType("text/json"));
    EXPECT_FALSE(cgi::IsJsonContentType(""));
    EXPECT_TRUE(cgi::IsFormContentType("application/x-www-form-urlencoded;charset=utf-8"));
    EXPECT_FALSE(cgi::IsFormContentType("multipart/form-data; boundary=x"));
}

TEST(JsonBody, OnlyAStrictObjectIsKept)
{
    Json::Value ok = cgi::ParseJsonObject(R"({"action":"rotate_cnt_set","rotate_cnt":5})");
    EXPECT_EQ(ok["action"].asString(), "rotate_cnt_set");
    EXPECT_EQ(ok["rotate_cnt"].asInt(), 5);
    Json::Value slashes = cgi::ParseJsonObject(R"({"path":"/a/\"b\"/c","n":[1]})");
    EXPECT_EQ(slashes["path"].asString(), "/a/\"b\"/c");
    Json::Value full = cgi::ParseJsonObject(
        " {\"n\":[-0.5e+3,0,1E2,true,false,null,{}],\"t\":\"\\u00e9\\n\\/\xc3\xa9\xf0\x9f\x98\x80\"}\r\n");
    // Seven elements: three number forms, true, false, null and an empty object. The leading space
    // and final line break around the document are allowed.
    EXPECT_EQ(full["n"].size(), 7u);
    EXPECT_EQ(full["t"].asString(), "\xc3\xa9\n/\xc3\xa9\xf0\x9f\x98\x80");
    // Escaped halves combine to one character whatever the case of their hex digits: D83D and DE00
    // give U+1F600. The value holds the lowest and highest pairs, U+10000 and U+10FFFF.
    Json::Value pair = cgi::ParseJsonObject(R"({"\ud83D\uDE00":"\uD800\uDC00\udbff\udfff"})");
    EXPECT_EQ(pair["\xf0\x9f\x98\x80"].asString(), "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf");

    // The first row's later entries are valid JSON but no objects, and are refused just like
    // broken text.
    const char* refused[] = {
        "",  "[1,2]", "\"text\"", "42", "null",
        "{\"a\":1} trailing",             // text after the document
        "{\"a\":1, \"a\":2}",             // duplicate key
        "{'a':1}",                        // single quotes
        "{\"a\":1 /* note */}",           // comment
        "{\"a\":",                        // cut short
        "{\"a\":-}",                      // a sign alone (jsoncpp reads 0)
        "{\"a\":+1}", "{\"a\":01}", "{\"a\":1.}", "{\"a\":1e}",  // not JSON numbers
        "{\"a\":\"x\ty\"}",                // raw control character in a string
        "{\"a\":\"\xff\"}", "{\"a\":\"\xc0\x80\"}", "{\"a\":\"\xed\xa0\x80\"}",  // not UTF-8
        "\xef\xbb\xbf{\"a\":1}",           // byte order mark
        "{\"a\":\"\\x41\"}",              // unknown escape
        // escaped surrogate halves that do not pair up (they would decode to bytes that are not UTF-8)
        R"({"\ude13":[]})", R"({"a":"\ud83d"})", R"({"a":"\ud83dx"})", R"({"a":"\ud83d\u0041"})",
        R"({"a":"\ud83d\ud83d"})", R"({"a":"\ude00\ud83d"})", R"({"a":"\ud83d\n"})", R"({"a":"\ud83d\uDE0"})",
    };
    for (const char* body : refused) {
        Json::Value v = cgi::ParseJsonObject(body);
        EXPECT_TRUE(v.isObject()) << body;
        EXPECT_EQ(v.size(), 0u) << body;
    }
}

TEST(JsonBody, DeepNestingIsRefusedNotACrash)
{
    // The brackets balance, so depth alone is the reason for the refusal.
    std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    Json::Value v = cgi::ParseJsonObject(deep);
    EXPECT_TRUE(v.isObject());
    EXPECT_EQ(v.size(), 0u);
}
