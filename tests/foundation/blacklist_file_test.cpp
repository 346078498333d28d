// The rules file: every rule form written and read back, the writer's
// layout, and a table of malformed files with the error each one names.
#include "foundation/blacklist_file.h"
#include "foundation/blacklist2.h"
#include "foundation/blacklist_rules.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "file_test_helpers.h"
#include "support/scratch_root.h"

namespace {

// Every field, in a form that does not go through our writer.
std::string Describe(const blacklist_rules& r)
{
    // Prints the fields in a fixed order so that two rule sets can be compared as text. A null
    // string shows as "(null)" and so differs from an empty one, and the bar after each item keeps
    // "a", "b" apart from "ab". A field added to blacklist_rules has to be added here too, or the
    // round trip will not notice its loss.
    std::ostringstream out;
    auto str = [&](const char* name, const char* s) { out << name << "=" << (s ? s : "(null)") << "\n"; };
    auto list = [&](const char* name, const blacklist_list& l) {
        out << name << "=[";
        for (uint32_t i = 0; i < l.count; ++i)
            out << l.items[i] << "|";
        out << "]\n";
    };
    out << r.version.major << "." << r.version.minor << "\n";
    str("c.char", r.common.black_char);
    list("c.name", r.common.black_name);
    list("c.prefix", r.common.black_prefix);
    list("c.suffix", r.common.black_suffix);
    list("c.dir_prefix", r.common.black_dir_prefix);
    out << r.common.max_length << " " << r.common.max_path << "\n";
    str("f.char", r.file.black_char);
    list("f.prefix", r.file.black_prefix);
    list("f.suffix", r.file.black_suffix);
    list("f.glob", r.file.black_glob);
    list("f.ext", r.file.black_ext);
    list("f.name", r.file.black_name);
    out << r.file.max_size << "\n";
    str("d.char", r.directory.black_char);
    list("d.name", r.directory.black_name);
    list("d.prefix", r.directory.black_prefix);
    list("d.suffix", r.directory.black_suffix);
    list("ea.name", r.ea.black_ea_name);
    return out.str();
}

// Each test starts with an initialised, empty rules_ and frees it at the end. Files go to the
// scratch root's /tmp by way of P, so tests share neither rules nor files.
class RulesFile : public testing::Test {
protected:
    void SetUp() override { blacklist_init(&rules_); }
    void TearDown() override { blacklist_free(&rules_); }

    std::string P(const std::string& name) const { return root_.Under("/tmp/" + name); }

    // Loads text; returns the load result and what went to standard error.
    int Load(const std::string& text, std::string* errors = nullptr)
    {
        WriteFile(P("rules.conf"), text);
        // Empties the rule set before each load, so a table of cases can call Load repeatedly
        // without one case's rules showing up in the next.
        blacklist_free(&rules_);
        blacklist_init(&rules_);
        // The capture encloses only the load, so errors holds just what the parser wrote. It must
        // be ended on every path before another capture starts.
        testing::internal::CaptureStderr();
        int rc = blacklist_load(&rules_, P("rules.conf").c_str());
        std::string err = testing::internal::GetCapturedStderr();
        if (errors)
            *errors = err;
        return rc;
    }

    // A failed ASSERT in here returns from this helper only; the calling test is marked as failed
    // but goes on.
    void Add(blacklist_list* list, const char* item) { ASSERT_EQ(blacklist_list_add(list, item), 0); }

    ScratchRoot root_;
    blacklist_rules rules_;
};

TEST_F(RulesFile, EveryRuleFormRoundTrips)
{
    blacklist_rules r;
    blacklist_init(&r);
    r.version = {1, 3};
    // Holds a quote and a backslash, which the writer has to escape for the reader to find the end
    // of the string.
    blacklist_set_string(&r.common.black_char, "\\/:*?\"<>|");
    Add(&r.common.black_name, "Thumbs.db");
    Add(&r.common.black_prefix, "~$");
    Add(&r.common.black_suffix, ".part");
    Add(&r.common.black_dir_prefix, "/volume1/@tmp");
    r.common.max_length = 255;
    r.common.max_path = UINT64_MAX;  // beyond int64: still read back exactly
    blacklist_set_string(&r.file.black_char, "\t\n\v\f\r");
    // The signs @, $ and ` are written as \x40, \x24 and \x60, as the check on the saved text
    // shows, and have to come back as the plain signs.
    Add(&r.file.black_prefix, "@at$dollar`back");
    // Bytes outside printable ASCII: a two-byte UTF-8 letter, a control character and DEL.
    Add(&r.file.black_suffix, "\xc3\xa4\x01\x7f");
    Add(&r.file.black_glob, "*.*.bak");
    Add(&r.file.black_ext, "tmp");
    Add(&r.file.black_name, "'single' and ?question");
    r.file.max_size = 0;
    blacklist_set_string(&r.directory.black_char, "#");
    for (const char* d : {"a", "b", "c", "d", "e", "f", "g"})
        Add(&r.directory.black_name, d);
    Add(&r.directory.black_prefix, "@");
    Add(&r.directory.black_suffix, ".app");
    Add(&r.ea.black_ea_name, "com.apple.ResourceFork");

    ASSERT_EQ(blacklist_save(&r, P("saved.conf").c_str()), 0);
    const std::string text = ReadFile(P("saved.conf"));
    // Seven items: five on the key's line, ending with a comma, two on the next.
    EXPECT_NE(text.find("black_name = \"a\", \"b\", \"c\", \"d\", \"e\",\n\"f\", \"g\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("black_prefix = \"\\x40at\\x24dollar\\x60back\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("max_size = 0\n"), std::string::npos);
    EXPECT_NE(text.find("max_path = 18446744073709551615\n"), std::string::npos);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // these lines.
    EXPECT_EQ(text.rfind("[Version]\nmajor = 1\nminor = 3\n\n[Common]\n", 0), 0u) << text;

    EXPECT_EQ(Load(text), 0);
    // The set that was read must equal the one built by hand, field by field; the text checks
    // above cover only parts of the layout.
    EXPECT_EQ(Describe(rules_), Describe(r));
    blacklist_free(&r);
}

TEST_F(RulesFile, EmptyRulesWriteEverySection)
{
    // Limits and version numbers are written even when they are 0, while unset strings and empty
    // lists get no line at all. The section headings stay, also with nothing below them.
    ASSERT_EQ(blacklist_save(&rules_, P("empty.conf").c_str()), 0);
    EXPECT_EQ(ReadFile(P("empty.conf")),
              "[Version]\nmajor = 0\nminor = 0\n\n[Common]\nmax_length = 0\nmax_path = 0\n\n"
              "[File]\nmax_size = 0\n\n[Directory]\n\n[EA]\n\n");
}

// What the reader refuses never comes out of the writer: empty strings and
// items are left out, texts are cut to what the reader takes, and lists
// break their lines before the reader's line buffer is full.
TEST_F(RulesFile, WriterEmitsOnlyWhatTheReaderTakes)
{
    blacklist_rules r;
    blacklist_init(&r);
    blacklist_set_string(&r.common.black_char, "");
    Add(&r.common.black_name, "");
    Add(&r.common.black_name, "kept");
    Add(&r.common.black_name, "");
    const std::string huge(5000, 'h');       // cut to 4095 characters
    // Written out, 3000 of these take 12000 characters. The cut has to fall between escapes: 4095
    // / 4 gives 1023 whole ones, or 4092 characters, and the three characters left over stay
    // unused.
    const std::string escaped(3000, '\x01');  // \x01 takes 4 characters each
    // The four items differ only in the digit at their end, which the cut removes. They read back
    // as four equal items, so neither the writer nor the reader may drop duplicates if the count
    // below is to hold.
    for (int i = 0; i < 4; ++i)
        Add(&r.file.black_prefix, (huge + std::to_string(i)).c_str());
    Add(&r.file.black_suffix, escaped.c_str());
    ASSERT_EQ(blacklist_save(&r, P("big.conf").c_str()), 0);

    const std::string text = ReadFile(P("big.conf"));
    std::istringstream lines(text);
    std::string line;
    // getline drops the newline, so size() + 1 is the length with it, and that may be at most
    // kBlacklistMaxLine.
    while (std::getline(lines, line))
        EXPECT_LT(line.size() + 1, kBlacklistMaxLine + 1) << line.substr(0, 30);
    // The empty string was set, yet its key must not appear: the reader answers an empty value
    // with VALUE_STRING_EMPTY and would refuse the whole file.
    EXPECT_EQ(text.find("black_char"), std::string::npos);

    ASSERT_EQ(Load(text), 0);
    ASSERT_EQ(rules_.common.black_name.count, 1u);
    EXPECT_STREQ(rules_.common.black_name.items[0], "kept");
    ASSERT_EQ(rules_.file.black_prefix.count, 4u);
    EXPECT_EQ(std::string(rules_.file.black_prefix.items[0]), huge.substr(0, kBlacklistMaxQuoted));
    ASSERT_EQ(rules_.file.black_suffix.count, 1u);
    EXPECT_EQ(std::string(rules_.file.black_suffix.items[0]), escaped.substr(0, kBlacklistMaxQuoted / 4));
    blacklist_free(&r);
}

TEST_F(RulesFile, SaveReportsWhatCouldNotBeWritten)
{
    // /dev/full can be opened, but writing to it fails for lack of space. Where output is
    // buffered, a text this short fails only at the flush or close, so that result has to reach
    // the caller too.
    EXPECT_EQ(blacklist_save(&rules_, "/dev/full"), -1);
    // Here the file cannot even be created, because its folder is missing.
    EXPECT_EQ(blacklist_save(&rules_, P("no/such/dir/rules.conf").c_str()), -1);
}

// One refused file: its text, and the error and line the parser must name. Lines count from 1, and
// blank and comment lines count too.
struct Malformed {
    const char* text;
    const char* error;  // the name in "parser: NAME at line N", or "" for none
    int line;
};

// Each row is meant to break one rule. The names of 33 letters are one group, for sections and
// keys alike; "\400" is octal for 256 and fits no byte; "\x4" lacks its second hex digit. After a
// trailing comma the next line with content must hold an item, so a section or key there is
// reported at its own line, 3, and not at the list's.
const Malformed kMalformed[] = {
    {"[common]\n", "SECTION_UNDEFINED_SECTION", 1},
    {"major = 1\n", "LINE_NOT_EXPECTED", 1},
    {"# comment\n\n[Version]\n[Common\n", "SECTION_MISSING_RIGHT_BRACKET", 4},
    {"[Common#]\n", "SECTION_MISSING_RIGHT_BRACKET", 1},
    {"[]\n", "SECTION_MISSING_SECTION", 1},
    {"[Com mon]\n", "SECTION_ILLEGAL_CHARACTER", 1},
    {"[Common] x\n", "LINE_NOT_ENDED", 1},
    {"[abcdefghijklmnopqrstuvwxyzABCDEFG]\n", "SECTION_TOO_LONG", 1},
    {"[Common]\n= 1\n", "KEY_MISSING_KEY", 2},
    {"[Common]\nmax_length : 1\n", "KEY_ILLEGAL_CHARACTER", 2},
    {"[Common]\nmax length = 1\n", "KEY_ILLEGAL_CHARACTER", 2},
    {"[Common]\nabcdefghijklmnopqrstuvwxyzABCDEFG = 1\n", "KEY_TOO_LONG", 2},
    {"[File]\nmax_size = 012\n", "VALUE_NUMERIC_ILLEGAL_SYNTAX", 2},
    {"[File]\nmax_size = 12a\n", "VALUE_NUMERIC_ILLEGAL_SYNTAX", 2},
    {"[File]\nmax_size = abc\n", "VALUE_NUMERIC_ILLEGAL_SYNTAX", 2},
    {"[File]\nmax_size = 12 a\n", "LINE_NOT_ENDED", 2},
    {"[File]\nmax_size = -\n", "VALUE_NUMERIC_MISSING_INTEGER_PART", 2},
    {"[File]\nmax_size = .5\n", "VALUE_NUMERIC_MISSING_INTEGER_PART", 2},
    {"[File]\nmax_size = 1.\n", "VALUE_NUMERIC_MISSING_FRACTIONAL_PART", 2},
    {"[File]\nmax_size =\n", "VALUE_NUMERIC_MISSING_VALUE", 2},
    {"[File]\nmax_size = # none\n", "VALUE_NUMERIC_MISSING_VALUE", 2},
    {"[File]\nblack_char = x\n", "VALUE_STRING_MISSING_LEFT_QUOTE", 2},
    {"[File]\nblack_char = \"x\n", "VALUE_STRING_MISSING_RIGHT_QUOTE", 2},
    {"[File]\nblack_char = \"\\q\"\n", "VALUE_STRING_ILLEGAL_CHARACTER", 2},
    {"[File]\nblack_char = \"\\x4\"\n", "VALUE_STRING_ILLEGAL_CHARACTER", 2},
    {"[File]\nblack_char = \"\\400\"\n", "VALUE_STRING_ILLEGAL_CHARACTER", 2},
    {"[File]\nblack_char = \"\\x00abc\"\n", "VALUE_STRING_ILLEGAL_CHARACTER", 2},  // a NUL would cut the text
    {"[File]\nblack_char = \"a\tb\"\n", "VALUE_STRING_ILLEGAL_CHARACTER", 2},
    {"[File]\nblack_char = \"\"\n", "VALUE_STRING_EMPTY", 2},
    {"[File]\nblack_char = \"a\" \"b\"\n", "LINE_NOT_ENDED", 2},
    {"[File]\nblack_ext = \"a\" \"b\"\n", "VALUE_SET_MISSING_SEPARATER", 2},
    {"[File]\nblack_ext = \"a\", b\n", "VALUE_STRING_MISSING_LEFT_QUOTE", 2},
    {"[File]\nblack_ext = \"a\",\n[EA]\n", "LINE_NOT_EXPECTED", 3},
    {"[File]\nblack_ext = \"a\",\nmax_size = 1\n", "LINE_NOT_EXPECTED", 3},
    {"[Version]\nmajor = 1\nminor = 0\n[Common]\nfoo = 1\n", "", 0},  // a warning alone fails before 1.1
    {"[Common]\nfoo 1\n", "KEY_ILLEGAL_CHARACTER", 2},
};

TEST_F(RulesFile, MalformedFilesNameTheirErrorAndLeaveNothing)
{
    for (const Malformed& m : kMalformed) {
        std::string errors;
        EXPECT_EQ(Load(m.text, &errors), -1) << m.text;
        std::string expected =
            *m.error ? "parser: " + std::string(m.error) + " at line " + std::to_string(m.line) + "\n" : "";
        EXPECT_NE(errors.find(expected), std::string::npos) << m.text << "\ngot: " << errors;
        // Lines read before the error must leave no trace. The row that sets major = 1 before its
        // unknown key ends with version 0.0 like the others.
        EXPECT_EQ(Describe(rules_), Describe(blacklist_rules{})) << m.text;
    }
}

TEST_F(RulesFile, LongLinesAndMissingFiles)
{
    std::string errors;
    // Each item of 4000 characters is within the limit for one string, but together they make a
    // line of 12022 characters, so the length of the line is what fails.
    std::string line = "[File]\nblack_ext = \"" + std::string(4000, 'a') + "\", \"" + std::string(4000, 'b') +
                       "\", \"" + std::string(4000, 'c') + "\"\n";
    EXPECT_EQ(Load(line, &errors), -1);
    EXPECT_NE(errors.find("parser: VALUE_TOO_LONG at line 2"), std::string::npos) << errors;
    // The reverse case: one string of 4097 characters is too long although its line is much
    // shorter than the one above.
    EXPECT_EQ(Load("[File]\nblack_ext = \"" + std::string(4097, 'a') + "\"\n", &errors), -1);
    EXPECT_NE(errors.find("parser: VALUE_TOO_LONG at line 2"), std::string::npos) << errors;

    // Gives the set a value first, so the null below proves that a load which cannot open its file
    // still empties the rules.
    blacklist_set_string(&rules_.file.black_char, "x");
    EXPECT_EQ(blacklist_load(&rules_, P("missing.conf").c_str()), -1);
    EXPECT_EQ(rules_.file.black_char, nullptr);
}

// Accepted forms, with what they leave in the rule set.
TEST_F(RulesFile, AcceptedForms)
{
    std::string errors;
    // Unknown keys warn on standard error (inside the web API standard
    // output is the reply) and are allowed from version 1.1 on.
    testing::internal::CaptureStdout();
    // The same unknown key under version 1.0 makes the load fail, as a row of kMalformed shows;
    // from 1.1 on the result is 0 and only the warning remains.
    EXPECT_EQ(Load("[Version]\nmajor = 1\nminor = 1\n[Common]\nfoo = 1\n", &errors), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(errors, "warning: unknown key (foo)\n");

    EXPECT_EQ(Load("[File]\nmax_size = 0\n"), 0);
    EXPECT_EQ(rules_.file.max_size, 0u);
    // A fraction is accepted but dropped: 10.5 gives 10.
    EXPECT_EQ(Load("[File]\nmax_size = 10.5\n"), 0);
    EXPECT_EQ(rules_.file.max_size, 10u);
    // The key with the _selective_sync ending fills the same field as max_size. A plus sign and a
    // comment after the number are allowed.
    EXPECT_EQ(Load("[File]\nmax_size_selective_sync = +7 # comment\n"), 0);
    EXPECT_EQ(rules_.file.max_size, 7u);
    // Version numbers may be negative, and one too large for 32 bits is held at INT32_MAX instead
    // of wrapping round.
    EXPECT_EQ(Load("[Version]\nmajor = -3\nminor = 99999999999\n"), 0);
    EXPECT_EQ(rules_.version.major, -3);
    EXPECT_EQ(rules_.version.minor, INT32_MAX);

    // One list runs over several lines here: the comma after "b" keeps it open across a comment
    // and an empty line until "c" ends it. The CRLF ending and the leading blanks are skipped.
    EXPECT_EQ(Load(" \t[File]\r\n"
                   "black_ext = \"a\" ,\"b\", # more below\n"
                   "\n# between\n"
                   "  \"c\"\n"
                   "black_ext_selective_sync = \"d\"\n"
                   "black_char = \"1\"\n"
                   "black_char = \"\\x40\\101\\\\\\\"\\'\\?\\a\"\n"
                   "[Common]\n"
                   "black_path_prefix_selective_sync = \"/p\"\n"),
              0);
    // The _selective_sync key adds to the list that black_ext began, so "a", "b", "c" and "d" make
    // four.
    ASSERT_EQ(rules_.file.black_ext.count, 4u);
    EXPECT_STREQ(rules_.file.black_ext.items[2], "c");
    EXPECT_STREQ(rules_.file.black_ext.items[3], "d");
    // A second black_char replaces the first, so no "1" is left. Of its escapes, \x40 gives @,
    // octal \101 is 65 and gives A, and \a gives the bell character.
    EXPECT_STREQ(rules_.file.black_char, "@A\\\"'?\a");
    ASSERT_EQ(rules_.common.black_dir_prefix.count, 1u);
    EXPECT_STREQ(rules_.common.black_dir_prefix.items[0], "/p");
    // An empty file is a valid rule set without rules, not an error.
    EXPECT_EQ(Load(""), 0);

    // The end of the file ends a list whose last line ends with a comma,
    // with or without a newline or a comment after it.
    for (const char* end : {",", ",\n", ", # more\n\n# none came\n"}) {
        ASSERT_EQ(Load(std::string("[File]\nblack_ext = \"a\", \"b\"") + end), 0) << end;
        ASSERT_EQ(rules_.file.black_ext.count, 2u) << end;
        EXPECT_STREQ(rules_.file.black_ext.items[1], "b");
    }
}

TEST(RulesFileNames, ErrorNames)
{
    // Error codes run downwards from 0 to -26; a number beyond either end gets the fallback text,
    // so the lookup must check both ends before it uses its table.
    EXPECT_STREQ(blacklist_parse_error_name(0), "NO_ERROR");
    EXPECT_STREQ(blacklist_parse_error_name(-22), "VALUE_SET_MISSING_SEPARATER");
    EXPECT_STREQ(blacklist_parse_error_name(-26), "INTERNAL_ERROR");
    EXPECT_STREQ(blacklist_parse_error_name(-27), "Unknown error");
    EXPECT_STREQ(blacklist_parse_error_name(3), "Unknown error");
}

TEST(BlackList2File, LoadReplacesAndSaveWrites)
{
    ScratchRoot root;
    const std::string path = root.Under("/tmp/r.conf");
    WriteFile(path, "[File]\nblack_ext = \"tmp\"\n");
    BlackList2 list;
    // Puts in a rule by hand before the load. If Load merged instead of replacing, "a.old" would
    // still be refused below. Lock gives access to the rules for editing and has to be paired with
    // Unlock.
    BlackList2::AddFileRule(&list.Lock()->file, 4, "old");
    list.Unlock();
    ASSERT_EQ(list.Load(path.c_str()), 0);
    EXPECT_EQ(list.CheckFilePath("/x/a.old"), 0);
    EXPECT_EQ(list.CheckFilePath("/x/a.tmp"), -518);
    ASSERT_EQ(list.Save(root.Under("/tmp/copy.conf").c_str()), 0);
    EXPECT_NE(ReadFile(root.Under("/tmp/copy.conf")).find("black_ext = \"tmp\"\n"), std::string::npos);

    // A last list line that ends with a comma still gives its rules.
    WriteFile(path, "[File]\nblack_ext = \"tmp\", \"bak\",\n");
    ASSERT_EQ(list.Load(path.c_str()), 0);
    EXPECT_EQ(list.CheckFilePath("/x/a.bak"), -518);

    // An empty string is a parse error, so this load fails. The rules from the load before are
    // gone as well, and "a.tmp", refused until now, passes.
    WriteFile(path, "[File]\nblack_ext = \"\"\n");
    // Keeps the expected parser message out of the test's own output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(list.Load(path.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list.CheckFilePath("/x/a.tmp"), 0);
}

}  // namespace
