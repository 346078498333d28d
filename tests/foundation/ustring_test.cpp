/*
 * Checks a string class that keeps UTF-8 text beside a UTF-16 copy, looking at the contents,
 * lengths and buffer capacities that edits leave behind. Edits are compared with a freshly built
 * ustring, so equality and construction from a C string carry much of the file. Where a test reads
 * data16 before editing bytes, the order matters: the copy must exist first, or a stale one could
 * not show up. Calls expected to print a conversion warning run between a stderr capture and its
 * release.
 */
#include "foundation/ustring.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Taking the length from length16 instead of stopping at a terminator makes a wrong length fail
// the comparison too.
std::u16string U16(const ustring& s) { return std::u16string(s.data16(), s.length16()); }

// A string of `cap` bytes capacity holding `len` bytes ('a').
ustring WithCapacity(uint32_t cap, uint32_t len)
{
    // Building cap - 1 bytes fills a buffer of cap with its terminator, and the trim then shortens
    // the text but keeps the buffer. For (100, 10) that is 10 a's and 89 b's, cut back to length
    // 10 at capacity 100. len must stay below cap, or the unsigned subtraction wraps.
    ustring s(std::string(len, 'a') + std::string(cap - 1 - len, 'b'));
    s.trim_right("b");
    return s;
}

// Turns the exception into its text, so one comparison shows both that the call threw and with
// which message. A call that returns normally yields "(no throw)", which matches no expected text;
// other exception types pass through to the test framework.
template <typename F>
std::string OutOfRangeText(F f)
{
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(no throw)";
}

}  // namespace

TEST(Ustring, FreshObjectIsEmptyOnBothSides)
{
    ustring s;
    // Both sides have a readable terminator before anything is stored. The capacity of 4 is the
    // starting point for the growth cases in the next test.
    EXPECT_EQ(s.length(), 0u);
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.data16()[0], u'\0');
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(s.capacity16(), 4u);
}

TEST(Ustring, BuffersAreSizedExactly)
{
    // Capacity counts the terminator: "abc" needs 3 + 1 = 4 and fits, "abcd" needs 5 and gets no
    // spare room.
    ustring a;
    a.append("abc");
    EXPECT_EQ(a.capacity(), 4u) << "fits: unchanged";
    ustring b;
    b.append("abcd");
    EXPECT_EQ(b.capacity(), 5u) << "grows to exactly what is needed";

    // The append needs 10 + 5 + 1 = 16 bytes, less than half of 100, so the buffer is replaced by
    // one of exactly 16.
    ustring c = WithCapacity(100, 10);
    ASSERT_EQ(c.capacity(), 100u);
    ASSERT_EQ(c.length(), 10u);
    c.append("12345");
    EXPECT_EQ(c.capacity(), 16u) << "16 < 100 / 2: shrunk";
    EXPECT_EQ(c, ustring("aaaaaaaaaa12345"));

    // Here 8 + 2 + 1 = 11 bytes are needed. That is not below 20 / 2 = 10, so the buffer stays as
    // it is.
    ustring d = WithCapacity(20, 8);
    d.append("xy");
    EXPECT_EQ(d.capacity(), 20u) << "20 >= 11 >= 10: kept";
    d.append("");
    EXPECT_EQ(d.capacity(), 20u);
}

TEST(Ustring, SourcesInsideTheOwnBufferAreCopiedFirst)
{
    // The source is the buffer being edited, and doubling the text forces it to grow. Reading the
    // source after the old buffer is released would take freed memory.
    ustring s("abcdef");
    s.append(s.c_str());
    EXPECT_EQ(s, ustring("abcdefabcdef"));

    ustring t("abcdef");
    t.append(t.c_str() + 2);
    EXPECT_EQ(t, ustring("abcdefcdef"));

    ustring u("abcdef");
    // A count running past the terminator is cut at the end of the text: 10 bytes from offset 4
    // give just "ef".
    u.append(u.c_str() + 4, 10);
    EXPECT_EQ(u, ustring("abcdefef"));

    ustring v("abcdef");
    v.assign(v.c_str(), 3);
    EXPECT_EQ(v, ustring("abc"));
    v.assign(v.c_str(), 10);
    EXPECT_EQ(v, ustring("abc"));

    ustring w("abcdef");
    // Source and destination overlap here, since "cd" moves from offset 2 to the front of the same
    // buffer.
    w.assign(w.c_str() + 2, 2);
    EXPECT_EQ(w, ustring("cd"));
    w = w.c_str();
    EXPECT_EQ(w, ustring("cd"));

    // The own text assigned to itself changes nothing (not even the buffer);
    // a shorter own-text assign only cuts it.
    ustring z = WithCapacity(100, 10);
    z = z.c_str();
    // The 11 bytes needed are under half of 100, so the shrink rule would have replaced the
    // buffer. Keeping 100 shows that own-text assignment bypasses it.
    EXPECT_EQ(z.capacity(), 100u);
    EXPECT_EQ(z.length(), 10u);
    z.assign(z.c_str(), 4);
    EXPECT_EQ(z, ustring("aaaa"));
    EXPECT_EQ(z.capacity(), 100u);

    ustring x("hello");
    x = x;
    EXPECT_EQ(x, ustring("hello"));
    x.assign(x, 1, 3);
    EXPECT_EQ(x, ustring("ell"));
    x.append(x);
    EXPECT_EQ(x, ustring("ellell"));

    ustring y(" ab ");
    // Offset 3 is the trailing space. If cutting the right end put a terminator there before the
    // left end was trimmed, the set would turn empty and the leading space would stay.
    y.trim(y.c_str() + 3);  // the set " " lies in the text that trim edits
    EXPECT_EQ(y, ustring("ab"));
}

TEST(Ustring, TextNeverHoldsAnEmbeddedNul)
{
    // The explicit length 5 keeps the NUL inside the std::string; the ustring made from it ends
    // before that NUL, at 2 bytes.
    std::string with_nul("ab\0cd", 5);
    EXPECT_EQ(ustring(with_nul).length(), 2u);

    ustring s("x");
    // From position 1 the source is b, NUL, c, d, so one byte is added.
    s.append(with_nul, 1);
    EXPECT_EQ(s, ustring("xb"));
    s.append('\0');
    s.append('\0', 3);
    EXPECT_EQ(s.length(), 2u);
    s.append("abc", 10);
    EXPECT_EQ(s, ustring("xbabc"));
    s.assign("hello", 2);
    EXPECT_EQ(s, ustring("he"));

    ustring r("a/b/c");
    // Writing a NUL over the first slash ends the text there, so the length must drop from 5 to 1.
    r.replace('/', '\0');
    EXPECT_EQ(r, ustring("a"));

    ustring w("abc");
    // A NUL stored through the index operator shortens the text as well, so the length cannot be
    // left at 3.
    w[1] = '\0';
    EXPECT_EQ(w.length(), 1u);
    EXPECT_STREQ(w.c_str(), "a");

    ustring v;
    v.append16(u"ab\0cd", 5);
    EXPECT_EQ(v, ustring("ab"));
    EXPECT_EQ(ustring('\0').length(), 0u);
}

TEST(Ustring, OutOfRangePositionsThrowWithTheirTexts)
{
    ustring s("abc");
    // A position equal to the length is valid and gives an empty result; one further, 4 for "abc",
    // throws.
    EXPECT_EQ(s.substr(3), ustring(""));
    EXPECT_EQ(s.substr(1, 1), ustring("b"));
    EXPECT_EQ(s.substr(1, ustring::npos), ustring("bc"));
    EXPECT_EQ(OutOfRangeText([&] { s.substr(4); }), "substr");
    // The message depends on the source type: a ustring source reports "substr", a std::string
    // source "basic_string::substr". In all four calls position 3 lies past the 2 bytes of "xy".
    EXPECT_EQ(OutOfRangeText([&] { s.append(ustring("xy"), 3); }), "substr");
    EXPECT_EQ(OutOfRangeText([&] { s.assign(ustring("xy"), 3, 1); }), "substr");
    EXPECT_EQ(OutOfRangeText([&] { s.append(std::string("xy"), 3); }), "basic_string::substr");
    EXPECT_EQ(OutOfRangeText([&] { s.assign(std::string("xy"), 3, 1); }), "basic_string::substr");
    EXPECT_EQ(s, ustring("abc")) << "a refused assign loses nothing";
    s.append(std::string("xyz"), 1, 1);
    EXPECT_EQ(s, ustring("abcy"));
    // Position 3 equals the length of "xyz", so nothing is appended and nothing is thrown.
    s.append(std::string("xyz"), 3);
    EXPECT_EQ(s, ustring("abcy"));
}

TEST(Ustring, LengthsThatWouldWrapThrowLengthError)
{
    ustring s("a");
    // Adding this count to the present length would wrap to a small size and lead to a buffer far
    // too short, so the call must throw before the text changes.
    EXPECT_THROW(s.append('x', ustring::npos), std::length_error);
    EXPECT_THROW(s.append16(u'x', ustring::npos), std::length_error);
    EXPECT_EQ(s, ustring("a"));
}

TEST(Ustring, Searches)
{
    const ustring::size_type npos = ustring::npos;
    const ustring text("a/b//c");
    struct Case { const char* what; ustring::size_type got; ustring::size_type want; };
    const ustring empty;
    // In "a/b//c" the slashes sit at 1, 3 and 4. A backward search starts no later than the given
    // position, so rfind("/", 2) gives 1. Two results differ from std::string: an empty text
    // searched for "" gives npos instead of 0, and rfind("") gives 5, the last byte, instead of
    // the length 6.
    const Case cases[] = {
        {"find", text.find("/"), 1},
        {"find from", text.find("/", 2), 3},
        {"find ustring", text.find(ustring("//")), 3},
        {"find char", text.find('c'), 5},
        {"find missing", text.find("x"), npos},
        {"find empty text", text.find(""), 0},
        {"find empty at pos", text.find("", 2), 2},
        {"find empty in empty", empty.find(""), npos},
        {"find pos past end", text.find("a", 6), npos},
        {"rfind", text.rfind("/"), 4},
        {"rfind bounded", text.rfind("/", 2), 1},
        {"rfind empty s", text.rfind(""), 5},
        {"rfind in empty", empty.rfind("a"), npos},
        {"rfind char", text.rfind('a'), 0},
        {"rfind longer than rest", text.rfind("/c", 5), 4},
        {"find_first_of", text.find_first_of("/c"), 1},
        {"find_first_of empty set", text.find_first_of(""), npos},
        {"find_first_of past end", text.find_first_of("a", 9), npos},
        {"find_first_of char", text.find_first_of('b'), 2},
        {"find_first_not_of", text.find_first_not_of("a/"), 2},
        {"find_first_not_of empty set", text.find_first_not_of("", 3), 3},
        {"find_first_not_of all in set", ustring("//").find_first_not_of('/'), npos},
        {"find_last_of", text.find_last_of("/"), 4},
        {"find_last_of bounded", text.find_last_of("/", 3), 3},
        {"find_last_of empty set", text.find_last_of(""), npos},
        {"find_last_of empty text", empty.find_last_of("a"), npos},
        {"find_last_not_of", text.find_last_not_of("c/"), 2},
        {"find_last_not_of empty set", text.find_last_not_of(""), 5},
        {"find_last_not_of char", ustring("ab//").find_last_not_of('/'), 1},
        {"find_last_not_of empty text", empty.find_last_not_of("a"), npos},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Ustring, TrimAndReplaceEditInPlace)
{
    struct Case { const char* in; const char* set; const char* left; const char* right; const char* both; };
    const Case cases[] = {
        {"  ab  ", " ", "ab  ", "  ab", "ab"},
        {"xxabxx", "x", "abxx", "xxab", "ab"},
        {"ab", "", "ab", "ab", "ab"},
        {"xxx", "x", "", "", ""},
        {"", "x", "", "", ""},
    };
    for (const Case& c : cases) {
        // Trimming edits the object itself, so each of the three variants needs its own copy of
        // the input.
        ustring l(c.in), r(c.in), b(c.in);
        EXPECT_EQ(l.trim_left(c.set), ustring(c.left)) << c.in;
        EXPECT_EQ(r.trim_right(c.set), ustring(c.right)) << c.in;
        EXPECT_EQ(b.trim(c.set), ustring(c.both)) << c.in;
    }
    ustring ws(" \t a b\r\n");
    EXPECT_EQ(ws.trim(), ustring("a b"));

    // Reading data16 before the replacement makes the UTF-16 copy exist, so the last check can
    // catch one left stale.
    ustring p("a/b/c");
    (void)p.data16();
    // The result is a status, not a count: two slashes are replaced and 0 comes back.
    EXPECT_EQ(p.replace('/', '\\'), 0);
    EXPECT_EQ(p, ustring("a\\b\\c"));
    EXPECT_EQ(U16(p), u"a\\b\\c") << "the UTF-16 copy follows the edit";
}

TEST(Ustring, ComparisonIsByteOrderWithAsciiOnlyFolding)
{
    EXPECT_LT(ustring::compare("ABC", "abd", true), 0);
    EXPECT_EQ(ustring::compare("ABC", "abc", true), 0);
    EXPECT_NE(ustring::compare("ABC", "abc", false), 0);
    EXPECT_NE(ustring::compare("\xC3\x84", "\xC3\xA4", true), 0) << "A-umlaut does not fold";
    EXPECT_LT(ustring::compare("a", "ab"), 0);
    // 0xC3 is 195 and 'z' is 122. Compared as signed chars, 0xC3 would be negative and sort first.
    EXPECT_GT(ustring::compare("\xC3\xA9", "z"), 0) << "unsigned bytes";
    // The count limits the comparison: 3 leaves out the differing fourth byte, and 0 makes any two
    // texts equal. A count of 10 on "ab" stops at the terminator.
    EXPECT_EQ(ustring::ncompare("abcX", "abcY", 3), 0);
    EXPECT_LT(ustring::ncompare("abcX", "abcY", 4), 0);
    EXPECT_EQ(ustring::ncompare("a", "b", 0), 0);
    EXPECT_EQ(ustring::ncompare("ab", "ab", 10), 0);

    EXPECT_TRUE(ustring("a") == ustring("a"));
    EXPECT_TRUE(ustring("a") != ustring("A"));
    EXPECT_TRUE(ustring("B") < ustring("a"));
    EXPECT_TRUE(ustring("b") > ustring("a"));
    // Each value is the rank its key should have under operator<, so walking the map in order must
    // spell 0123.
    std::map<ustring, int> m{{"b", 2}, {"\xC3\xA9", 3}, {"a", 1}, {"B", 0}};
    std::string order;
    for (const auto& [k, v] : m)
        order += std::to_string(v);
    EXPECT_EQ(order, "0123");
}

TEST(Ustring, Utf16SideIsBuiltOnDemandAndEditsRebuildUtf8)
{
    // Three UTF-8 bytes become two UTF-16 units, so the two lengths differ.
    ustring s("h\xC3\xA9");  // "hé"
    EXPECT_EQ(U16(s), u"h\u00e9");
    EXPECT_EQ(s.length16(), 2u);

    s.append16(u"\u20ac");  // euro sign: three UTF-8 bytes
    EXPECT_STREQ(s.c_str(), "h\xC3\xA9\xE2\x82\xAC");
    s += u'!';
    s.append16(u'x', 2);
    EXPECT_STREQ(s.c_str(), "h\xC3\xA9\xE2\x82\xAC!xx");

    ustring d("ab");
    // The own-buffer rule holds for UTF-16 sources too: the units are read from the object being
    // extended.
    d.append16(d.data16());
    EXPECT_EQ(d, ustring("abab"));
    d.assign16(d.data16(), 3);
    EXPECT_EQ(d, ustring("aba"));
    d.assign16(u'z', 2);
    EXPECT_EQ(d, ustring("zz"));

    ustring from16(u"\u00fc");
    EXPECT_STREQ(from16.c_str(), "\xC3\xBC");
    EXPECT_EQ(ustring("a") + u"\u00fc", ustring("a\xC3\xBC"));
    EXPECT_EQ(ustring("a") + u'b', ustring("ab"));
}

TEST(Ustring, ByteWritesDropTheUtf16Copy)
{
    ustring s("abc");
    // This read builds the UTF-16 copy. Without it the later read would start fresh and could not
    // reveal a stale one.
    ASSERT_EQ(U16(s), u"abc");
    s[1] = 'X';
    EXPECT_EQ(U16(s), u"aXc");
    // With an index result on both sides, the byte itself must be stored, so c replaces a.
    s[0] = s[2];
    EXPECT_EQ(s, ustring("cXc"));
    char c = s[1];
    EXPECT_EQ(c, 'X');
    s[3] = 'z';  // the terminator is not writable
    EXPECT_EQ(s.length(), 3u);
    const ustring& cs = s;
    EXPECT_EQ(cs[2], 'c');
}

TEST(Ustring, FailedConversionsWarnAndLoseNothing)
{
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The UTF-16 side then reads
    // as empty while the bytes stay as given.
    ustring bad("\xC3\x28");
    testing::internal::CaptureStderr();
    EXPECT_EQ(bad.data16()[0], u'\0');
    std::string err = testing::internal::GetCapturedStderr();
    // The whole warning is compared, so a change to its wording or its numbers fails here.
    EXPECT_EQ(err, "Warning: u_strFromUTF8: error code 10 at line 921\n");

    testing::internal::CaptureStderr();
    bad.append16(u"x");
    err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(bad.c_str(), "\xC3\x28") << "an edit on a copy that cannot be built is refused";

    ustring good("keep");
    // 0xD800 is a high surrogate with no partner, which has no UTF-8 form. The append must leave
    // both sides at "keep".
    const char16_t lone[] = {0xD800, 0};
    testing::internal::CaptureStderr();
    good.append16(lone);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: u_strToUTF8: error code 10 at line 888\n");
    EXPECT_EQ(good, ustring("keep")) << "a failed UTF-8 rebuild leaves the object unchanged";
    EXPECT_EQ(U16(good), u"keep");

    testing::internal::CaptureStderr();
    // A constructor whose conversion fails gives an empty string instead of throwing.
    ustring none(lone);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(none.empty());
}

TEST(Ustring, Utf8ValidityAndNormalForms)
{
    struct Case { const char* bytes; bool valid; };
    // "\xE2\x82" is a three-byte sequence cut short, and 0xFF never occurs in UTF-8.
    const Case cases[] = {
        {"", true}, {"plain", true}, {"\xC3\xA9", true}, {"\xC3\x28", false},
        {"\xE2\x82", false}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ustring(c.bytes).is_valid_utf8(), c.valid) << c.bytes;

    // An e followed by the combining acute accent. Mode 0 composes the pair into the two bytes C3
    // A9, and mode 1 splits them again.
    const ustring decomposed("e\xCC\x81");
    ustring nfc = ustring::normalize(decomposed, 0);
    EXPECT_STREQ(nfc.c_str(), "\xC3\xA9");
    EXPECT_EQ(nfc.length(), 2u);
    EXPECT_EQ(U16(nfc), u"\u00e9");
    EXPECT_EQ(ustring::normalize(nfc, 1), decomposed);
    EXPECT_TRUE(ustring::normalize(ustring(), 0).empty());

    testing::internal::CaptureStderr();
    // Text that cannot be converted normalizes to an empty string, the same result as for empty
    // input.
    EXPECT_TRUE(ustring::normalize(ustring("\xC3\x28"), 0).empty());
    testing::internal::GetCapturedStderr();
}

TEST(Ustring, CopyMoveSwapAndStreams)
{
    ustring a("one");
    // The copy is taken before the move, so b still holds the text to compare c with.
    ustring b(a);
    ustring c(std::move(a));
    EXPECT_EQ(b, c);
    a = "again";  // a moved-from object stays usable
    EXPECT_EQ(a, ustring("again"));
    a.swap(b);
    EXPECT_EQ(a, ustring("one"));
    EXPECT_EQ(b, ustring("again"));
    b = std::string("std");
    EXPECT_EQ(b, ustring("std"));
    b = 'q';
    EXPECT_EQ(b, ustring("q"));
    b.assign('r', 3);
    EXPECT_EQ(b, ustring("rrr"));
    b.clear();
    EXPECT_TRUE(b.empty());

    EXPECT_EQ(ustring("a") + ustring("b") + "c" + 'd', ustring("abcd"));

    std::ostringstream out;
    out << ustring("x y");
    EXPECT_EQ(out.str(), "x y");
    // Extraction skips leading whitespace and stops at the next blank.
    std::istringstream in("  first second");
    ustring word;
    in >> word;
    EXPECT_EQ(word, ustring("first"));
}
