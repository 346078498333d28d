/*
 * Pins down how the variant value type stores, converts, indexes, prints and copies its contents.
 * Reads are lenient: a wrong type, a missing key or a bad position gives zero, an empty container
 * or null. Writes are not: indexing by key turns the value into a map, and the mutable positional
 * form throws. Many checks compare the text dump, so a change to its format shows up across
 * several tests at once.
 */
#include "foundation/pobject.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace {

std::string Text(const PObject& v) { return v.ToString().c_str(); }

}  // namespace

TEST(PObject, IntegersOfEveryWidthConvertExactly)
{
    // Every overload must pick the integer form and keep the full value.
    EXPECT_EQ(PObject(-1).AsInt64(), -1);
    // The sign is extended to 64 bits before the value is kept, so -1 reads back unsigned as all
    // ones.
    EXPECT_EQ(PObject(-1).AsUInt64(), UINT64_MAX);
    EXPECT_EQ(PObject(-5L).AsInt64(), -5);
    EXPECT_EQ(PObject(LLONG_MIN).AsInt64(), LLONG_MIN);
    EXPECT_EQ(PObject(UINT_MAX).AsUInt64(), UINT_MAX);
    EXPECT_EQ(PObject(ULONG_MAX).AsUInt64(), static_cast<uint64_t>(ULONG_MAX));
    EXPECT_EQ(PObject(ULLONG_MAX).AsUInt64(), ULLONG_MAX);
    EXPECT_EQ(PObject(true).AsUInt64(), 1u);

    PObject v;
    v = 7u;
    EXPECT_TRUE(v.IsInteger());
    v = -2L;
    EXPECT_EQ(v.AsInt(), -2);
    v = static_cast<unsigned long>(1) << 40;
    EXPECT_EQ(v.AsUInt64(), uint64_t{1} << 40);
    v = false;
    EXPECT_EQ(v.AsUInt64(), 0u);
}

TEST(PObject, NarrowConversionsCutAndExtend)
{
    // Narrow reads take the low bits and then apply the sign of the target type: the last byte is
    // 0xEF, which is 239 unsigned and -17 signed.
    PObject v(0x1234567890ABCDEFull);
    EXPECT_EQ(v.AsUInt(), 0x90ABCDEFu);
    EXPECT_EQ(v.AsInt(), static_cast<int32_t>(0x90ABCDEF));
    EXPECT_EQ(v.AsUInt16(), 0xCDEF);
    EXPECT_EQ(v.AsInt16(), static_cast<int16_t>(0xCDEF));
    EXPECT_EQ(v.AsUInt8(), 0xEF);
    EXPECT_EQ(v.AsInt8(), static_cast<int8_t>(0xEF));
    // Text is not parsed as a number, so "12" gives 0, the same as null does.
    EXPECT_EQ(PObject("12").AsUInt64(), 0u);
    EXPECT_EQ(PObject().AsInt(), 0);
}

TEST(PObject, AsStringOfAnIntegerIsItsFull64BitValue)
{
    // The low-32-bit text would read 0 here and silently lose the value.
    EXPECT_EQ(std::string(PObject(4294967296ull).AsString().c_str()), "4294967296");
    EXPECT_EQ(Text(PObject(4294967296ull)), "4294967296");
    EXPECT_EQ(std::string(PObject(UINT64_MAX).AsString().c_str()), "18446744073709551615");
    // An integer carries no record of having been negative. Its text is that of the unsigned
    // 64-bit value, so -1 prints as 2^64 - 1.
    EXPECT_EQ(std::string(PObject(-1).AsString().c_str()), "18446744073709551615");
    EXPECT_EQ(std::string(PObject("x").AsString().c_str()), "x");
    EXPECT_EQ(std::string(PObject().AsString().c_str()), "");
}

TEST(PObject, EmptyAndAsBool)
{
    PObject empty_map, empty_array, binary_with_path;
    empty_map = PObject::MapType();
    empty_array = PObject::ArrayType();
    // A path alone makes a binary count as filled, even with length 0; a default binary counts as
    // empty.
    PObject::Binary b;
    b.path = "/x";
    binary_with_path = b;
    struct Case { PObject value; bool empty; bool as_bool; };
    const Case cases[] = {
        {PObject(), true, false},
        {PObject(""), true, false},
        {empty_map, true, false},
        {empty_array, true, false},
        {PObject(0), false, false},
        {PObject(2), false, true},
        {PObject("a"), false, true},
        {binary_with_path, false, true},
        {PObject(PObject::Binary()), true, false},
    };
    // The two answers are not opposites: the integer 0 is not empty, since it holds a value, but
    // it is false as a bool.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.Empty(), c.empty) << Text(c.value);
        EXPECT_EQ(c.value.AsBool(), c.as_bool) << Text(c.value);
    }
}

TEST(PObject, KeyIndexingTurnsAnyValueIntoAMap)
{
    PObject v(5);
    // Merely naming the key has two effects: the 5 is discarded in favour of a map, and a null
    // entry "a" is created. HasKey is therefore true while Get still returns null.
    v["a"];
    EXPECT_TRUE(v.IsMap());
    EXPECT_EQ(v.AsMap().size(), 1u);
    EXPECT_TRUE(v.Get("a").IsNull());
    EXPECT_TRUE(v.HasKey("a"));
    EXPECT_FALSE(v.HasKey("b"));
}

TEST(PObject, ChainedLookupsEndAtTheSharedNull)
{
    PObject v;
    v["share"]["path"] = "/v1/s";
    EXPECT_EQ(std::string(v.Get("share").Get("path").AsString().c_str()), "/v1/s");
    // Get on a missing key yields null and Get on null yields null again, so a chain of any depth
    // needs no checks between its steps.
    EXPECT_TRUE(v.Get("nope").Get("deeper").Get("x").IsNull());
    EXPECT_TRUE(PObject("str").Get("a").IsNull());
    EXPECT_FALSE(PObject("str").HasKey("a"));
    // Asking for a container of the wrong type gives an empty one and does not throw.
    EXPECT_TRUE(PObject(3).AsMap().empty());
    EXPECT_TRUE(PObject(3).AsArray().empty());
    EXPECT_TRUE(PObject(3).AsBinary().path.empty());
}

TEST(PObject, PositionalAccess)
{
    PObject array;
    array.MutableArray().push_back(1);
    array.MutableArray().push_back(2);
    // The const reference selects the const operator[], which returns null for a bad position,
    // including a negative one. Indexing the non-const object selects the form that throws.
    const PObject& const_array = array;
    EXPECT_EQ(const_array[1].AsInt(), 2);
    EXPECT_TRUE(const_array[2].IsNull());
    EXPECT_TRUE(const_array[-1].IsNull());
    try {
        array[2];
        FAIL() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "out_of_range: PObject::operator[]");
    }
    EXPECT_THROW(array[0], std::out_of_range);  // mutable form serves maps only

    PObject map;
    map["b"] = 2;
    map["a"] = 1;
    const PObject& const_map = map;
    // Positions follow key order, not insertion order: "b" was stored first but "a" is at 0.
    // Assigning to map[1] below therefore changes "b".
    EXPECT_EQ(const_map[0].AsInt(), 1);
    EXPECT_EQ(const_map[1].AsInt(), 2);
    map[1] = 20;
    EXPECT_EQ(map.Get("b").AsInt(), 20);
    EXPECT_THROW(map[2], std::out_of_range);
}

TEST(PObject, TextDump)
{
    PObject v;
    PObject::ArrayType list;
    list.push_back(1);
    list.push_back("x");
    v["b"] = list;
    // Creates a null entry, which the dump prints as null and places before "b".
    v["a"];
    EXPECT_EQ(Text(v), "{\"a\": null, \"b\": [1, \"x\"]}");
    // A quote inside a string is not escaped, so the dump is meant for reading and comparing and
    // cannot in general be parsed as JSON.
    EXPECT_EQ(Text(PObject("a\"b")), "\"a\"b\"");
    PObject::Binary b;
    b.length = 12;
    b.path = "/x";
    EXPECT_EQ(Text(PObject(b)), "{offset: 0, length: 12, path: \"/x\"}");
    EXPECT_EQ(Text(PObject(PObject::MapType())), "{}");
    EXPECT_EQ(Text(PObject(PObject::ArrayType())), "[]");
}

TEST(PObject, CopiesAreDeepAndSelfAssignmentIsSafe)
{
    PObject v;
    v["inner"]["k"] = "value";
    v["list"].MutableArray().push_back("e");
    PObject copy(v);
    // Writes two levels down in the copy. If the nested map were shared, the original would change
    // with it.
    copy["inner"]["k"] = "changed";
    EXPECT_EQ(std::string(v.Get("inner").Get("k").AsString().c_str()), "value");

    v = v;
    EXPECT_EQ(Text(v), "{\"inner\": {\"k\": \"value\"}, \"list\": [\"e\"]}");
    // Set from a part of itself: the part is copied before the old payload goes.
    v = v.Get("inner");
    EXPECT_EQ(Text(v), "{\"k\": \"value\"}");
    v = v.Get("k").AsString();
    EXPECT_EQ(Text(v), "\"value\"");
    PObject s("abc");
    s = s.AsString();
    EXPECT_EQ(Text(s), "\"abc\"");
}

TEST(PObject, SwapMoveAndClear)
{
    PObject a(1), b("two");
    // The contents trade places along with their types, so a becomes the string and b the integer.
    a.Swap(b);
    EXPECT_TRUE(a.IsString());
    EXPECT_EQ(b.AsInt(), 1);
    PObject moved(std::move(a));
    // The source of a move is left as null, not merely in some unspecified state.
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(moved.IsString());
    moved.Clear();
    EXPECT_TRUE(moved.IsNull());
    EXPECT_EQ(moved.GetType(), PObject::Type::Null);
}
