// The rules-file reader: a table-driven parser of the sectioned
// "key = value" text described in blacklist_file.h.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/blacklist_file.h"
#include "foundation/blacklist_rules.h"
#include "foundation/utility.h"

using namespace blacklist_parse;

namespace {

// Longest section or key name.
constexpr size_t kMaxName = 32;
// Longest number text.
constexpr size_t kMaxNumber = 4095;

enum class ValueType { kInt32, kInt64, kString, kList };

// One row ties a key within a section to the field that receives its value. field returns an
// untyped pointer that the value parsers cast according to type: int32_t* for kInt32, uint64_t*
// for kInt64, char** for kString and blacklist_list* for kList. A row whose type does not fit its
// field would compile and then write through the wrong pointer type.
struct Key {
    const char* section;
    const char* name;
    ValueType type;
    void* (*field)(blacklist_rules*);
};

// The lambda captures nothing, so it converts to the plain function pointer in Key, and the table
// needs only the member path.
#define FIELD(expr) [](blacklist_rules* r) -> void* { return &r->expr; }

// KeyLine searches this table from the top. Rows that share a field differ in effect by type:
// lists gather the items of both keys, while for numbers the later line wins, so max_size = 10
// followed by max_size_selective_sync = 20 leaves 20.
const Key kSchema[] = {
    {"Version", "major", ValueType::kInt32, FIELD(version.major)},
    {"Version", "minor", ValueType::kInt32, FIELD(version.minor)},
    {"Common", "black_char", ValueType::kString, FIELD(common.black_char)},
    {"Common", "black_prefix", ValueType::kList, FIELD(common.black_prefix)},
    {"Common", "black_suffix", ValueType::kList, FIELD(common.black_suffix)},
    {"Common", "black_name", ValueType::kList, FIELD(common.black_name)},
    {"Common", "black_dir_prefix", ValueType::kList, FIELD(common.black_dir_prefix)},
    {"Common", "black_path_prefix_selective_sync", ValueType::kList, FIELD(common.black_dir_prefix)},
    {"Common", "max_length", ValueType::kInt64, FIELD(common.max_length)},
    {"Common", "max_path", ValueType::kInt64, FIELD(common.max_path)},
    {"File", "black_char", ValueType::kString, FIELD(file.black_char)},
    {"File", "black_prefix", ValueType::kList, FIELD(file.black_prefix)},
    {"File", "black_suffix", ValueType::kList, FIELD(file.black_suffix)},
    {"File", "black_glob", ValueType::kList, FIELD(file.black_glob)},
    {"File", "black_ext", ValueType::kList, FIELD(file.black_ext)},
    {"File", "black_ext_selective_sync", ValueType::kList, FIELD(file.black_ext)},
    {"File", "black_name", ValueType::kList, FIELD(file.black_name)},
    {"File", "black_name_selective_sync", ValueType::kList, FIELD(file.black_name)},
    {"File", "max_size", ValueType::kInt64, FIELD(file.max_size)},
    {"File", "max_size_selective_sync", ValueType::kInt64, FIELD(file.max_size)},
    {"Directory", "black_char", ValueType::kString, FIELD(directory.black_char)},
    {"Directory", "black_name", ValueType::kList, FIELD(directory.black_name)},
    {"Directory", "black_prefix", ValueType::kList, FIELD(directory.black_prefix)},
    {"Directory", "black_suffix", ValueType::kList, FIELD(directory.black_suffix)},
    {"EA", "black_ea_name", ValueType::kList, FIELD(ea.black_ea_name)},
};

#undef FIELD

// The spelling must agree with the section column of kSchema, because a header is looked up here
// and its keys there.
const char* const kSections[] = {"Version", "Common", "File", "Directory", "EA"};

bool IsBlank(char c)
{
    // '\r' counts as blank, so lines ending in CR LF parse like the others. '\n' is absent because
    // ReadLine has already dropped it.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// One line being parsed: [p, end), no newline.
struct Cursor {
    const char* p;
    const char* end;

    // Inside quotes only this test applies, since a '#' there is data and not a comment.
    bool AtEnd() const { return p == end; }
    // At the line end or a comment.
    bool AtRest() const { return p == end || *p == '#'; }
    void SkipBlanks()
    {
        while (p != end && IsBlank(*p))
            ++p;
    }
};

// Expects c.p on the backslash and, on success, leaves it after the last character of the escape
// with exactly one byte added to out.
int Escape(Cursor& c, std::string& out)
{
    ++c.p;  // the backslash
    if (c.AtEnd())
        return VALUE_STRING_MISSING_RIGHT_QUOTE;
    char e = *c.p++;
    // The two strings run in parallel: 'n' is at index 3 in kSimple, and index 3 of kMeaning is
    // the newline. A new escape must go into both at the same place.
    static const char kSimple[] = "abfnrtv'\"\\?";
    static const char kMeaning[] = "\a\b\f\n\r\t\v'\"\\?";
    // strchr also finds the terminating NUL, so a NUL byte in the file has to be kept away from it
    // or it would count as a known escape.
    if (const char* hit = e ? strchr(kSimple, e) : nullptr) {
        out += kMeaning[hit - kSimple];
        return 0;
    }
    int value;
    if (e == 'x') {
        // The length is tested first, so neither digit is read past the end of the line.
        if (c.end - c.p < 2 || HexDigitValue(c.p[0]) < 0 || HexDigitValue(c.p[1]) < 0)
            return VALUE_STRING_ILLEGAL_CHARACTER;
        // "\x41" gives 4 * 16 + 1 = 65, the letter A.
        value = HexDigitValue(c.p[0]) * 16 + HexDigitValue(c.p[1]);
        c.p += 2;
    } else if (e >= '0' && e <= '3') {
        if (c.end - c.p < 2 || !IsOctal(c.p[0]) || !IsOctal(c.p[1]))
            return VALUE_STRING_ILLEGAL_CHARACTER;
        // "\101" gives 64 + 0 + 1 = 65. A first digit of at most 3 keeps the result within a byte:
        // "\377" is 255.
        value = (e - '0') * 64 + (c.p[0] - '0') * 8 + (c.p[1] - '0');
        c.p += 2;
    } else {
        return VALUE_STRING_ILLEGAL_CHARACTER;
    }
    // A NUL cannot live in the rule set's C strings: it would silently cut
    // the item (an empty prefix matches every name).
    if (value == 0)
        return VALUE_STRING_ILLEGAL_CHARACTER;
    out += static_cast<char>(value);
    return 0;
}

// A quoted string at c.p, decoded into out; c.p ends after the closing
// quote.
int QuotedString(Cursor& c, std::string& out)
{
    // ListItems passes the same string for item after item, so the previous text must go.
    out.clear();
    if (c.AtEnd() || *c.p != '"')
        return VALUE_STRING_MISSING_LEFT_QUOTE;
    ++c.p;
    for (;;) {
        if (c.AtEnd())
            return VALUE_STRING_MISSING_RIGHT_QUOTE;
        // As unsigned values, UTF-8 bytes from 0x80 up pass the control character test below; as
        // signed chars they would be negative and fail it.
        auto b = static_cast<unsigned char>(*c.p);
        if (b == '"')
            break;
        if (b < 0x20 || b == 0x7f)
            return VALUE_STRING_ILLEGAL_CHARACTER;
        if (b == '\\') {
            if (int error = Escape(c, out))
                return error;
        } else {
            out += *c.p++;
        }
        // Each round adds one byte, so the text is stopped at 4097 and a string of exactly 4096
        // passes.
        if (out.size() > kBlacklistMaxString)
            return VALUE_TOO_LONG;
    }
    ++c.p;
    return out.empty() ? VALUE_STRING_EMPTY : 0;
}

// Checks the syntax by hand first, because strtoll and strtoull would accept leading blanks and
// ignore trailing junk. The field is written only after the rest of the line has passed, so a
// rejected number leaves it unchanged.
int Number(Cursor& c, const Key& key, blacklist_rules* rules)
{
    const char* start = c.p;
    if (c.AtRest() || IsBlank(*c.p))
        return VALUE_NUMERIC_MISSING_VALUE;
    bool sign = *c.p == '+' || *c.p == '-';
    if (sign)
        ++c.p;
    // A sign alone and ".5" lack the integer part; "abc" is plain bad syntax. sign is tested first
    // because only after a sign can c.p be at the end here.
    if (c.AtEnd() || !IsDigit(*c.p))
        return sign || *c.p == '.' ? VALUE_NUMERIC_MISSING_INTEGER_PART : VALUE_NUMERIC_ILLEGAL_SYNTAX;
    // A leading 0 stands alone: "0" and "0.5" go on, while "012" stops at the 1 and fails the test
    // after the fraction.
    if (*c.p == '0') {
        ++c.p;
    } else {
        while (!c.AtEnd() && IsDigit(*c.p))
            ++c.p;
    }
    if (!c.AtEnd() && *c.p == '.') {
        ++c.p;
        if (c.AtEnd() || !IsDigit(*c.p))
            return VALUE_NUMERIC_MISSING_FRACTIONAL_PART;
        while (!c.AtEnd() && IsDigit(*c.p))
            ++c.p;
    }
    if (!c.AtRest() && !IsBlank(*c.p))
        return VALUE_NUMERIC_ILLEGAL_SYNTAX;
    if (static_cast<size_t>(c.p - start) > kMaxNumber)
        return VALUE_TOO_LONG;
    // The conversion stops at the '.', which is how the fraction is dropped: "10.9" stores 10.
    const std::string text(start, c.p);
    c.SkipBlanks();
    if (!c.AtRest())
        return LINE_NOT_ENDED;

    // strtoull takes a '-' as two's complement, so every 64-bit limit the
    // writer prints ("%llu") reads back exactly.
    if (key.type == ValueType::kInt64) {
        *static_cast<uint64_t*>(key.field(rules)) = strtoull(text.c_str(), nullptr, 10);
    } else {
        long long v = strtoll(text.c_str(), nullptr, 10);
        // Values out of range are clamped, not refused: 3000000000 becomes 2147483647.
        v = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
        *static_cast<int32_t*>(key.field(rules)) = static_cast<int32_t>(v);
    }
    return 0;
}

int StringValue(Cursor& c, const Key& key, blacklist_rules* rules)
{
    std::string text;
    if (int error = QuotedString(c, text))
        return error;
    c.SkipBlanks();
    // Tested before the field is set, so text after the closing quote rejects the line without
    // replacing the old string.
    if (!c.AtRest())
        return LINE_NOT_ENDED;
    return blacklist_set_string(static_cast<char**>(key.field(rules)), text.c_str()) == 0 ? 0 : INTERNAL_ERROR;
}

// Items of a list from c.p on; *pending is set when the line ends after a
// ',' (the list goes on on the next line).
int ListItems(Cursor& c, blacklist_list* list, blacklist_list** pending)
{
    *pending = nullptr;
    std::string text;
    for (;;) {
        if (int error = QuotedString(c, text))
            return error;
        // Items are added as they are parsed, with no test for duplicates. Those ahead of a syntax
        // error are already in the list when it is found; blacklist_read then frees the whole rule
        // set.
        if (blacklist_list_add(list, text.c_str()) != 0)
            return INTERNAL_ERROR;
        c.SkipBlanks();
        if (c.AtRest())
            return 0;
        if (*c.p != ',')
            return VALUE_SET_MISSING_SEPARATER;
        ++c.p;
        c.SkipBlanks();
        // With black_ext = "tmp", at the end of a line, the list is remembered and a following
        // line "bak" adds to it. A comment after the comma counts as the line end too.
        if (c.AtRest()) {
            *pending = list;
            return 0;
        }
    }
}

// Carries what must survive from one line to the next: the current section and a list still open
// after a comma. Use one Parser per input and feed it the lines in order. It borrows the rule set
// and does not free it.
class Parser {
public:
    explicit Parser(blacklist_rules* rules) : rules_(rules) {}

    int Line(const char* text, size_t length);
    int Warnings() const { return warnings_; }

private:
    int Section(Cursor& c);
    int KeyLine(Cursor& c);

    blacklist_rules* rules_;
    // Null until the first header; afterwards it points at an entry of kSections, which lives as
    // long as the program.
    const char* section_ = nullptr;
    blacklist_list* pending_ = nullptr;
    int warnings_ = 0;
};

int Parser::Line(const char* text, size_t length)
{
    Cursor c{text, text + length};
    c.SkipBlanks();
    // Comes before the open list test, so blank lines and comments may stand between the lines of
    // a list without closing it.
    if (c.AtRest())
        return 0;
    if (pending_) {
        // After a trailing comma only another quoted string will do; a header or key line here is
        // an error and does not end the list.
        if (*c.p != '"')
            return LINE_NOT_EXPECTED;
        blacklist_list* list = pending_;
        return ListItems(c, list, &pending_);
    }
    if (*c.p == '[')
        return Section(c);
    if (!section_)
        return LINE_NOT_EXPECTED;
    return KeyLine(c);
}

int Parser::Section(Cursor& c)
{
    ++c.p;
    std::string name;
    for (;;) {
        // A '#' counts as the end even inside the brackets, so "[Fi#le]" reports a missing
        // bracket. Blanks are not name characters, so "[ File ]" is refused as well.
        if (c.AtRest())
            return SECTION_MISSING_RIGHT_BRACKET;
        char ch = *c.p++;
        if (ch == ']')
            break;
        if (!IsNameChar(ch))
            return SECTION_ILLEGAL_CHARACTER;
        // Tested before the append, so a name of exactly 32 characters is allowed.
        if (name.size() == kMaxName)
            return SECTION_TOO_LONG;
        name += ch;
    }
    if (name.empty())
        return SECTION_MISSING_SECTION;
    c.SkipBlanks();
    if (!c.AtRest())
        return LINE_NOT_ENDED;
    for (const char* known : kSections) {
        if (name == known) {
            // Keeps the table's pointer and not the local name, which is gone after the return.
            section_ = known;
            return 0;
        }
    }
    return SECTION_UNDEFINED_SECTION;
}

int Parser::KeyLine(Cursor& c)
{
    std::string name;
    while (!c.AtEnd() && IsNameChar(*c.p)) {
        if (name.size() == kMaxName)
            return KEY_TOO_LONG;
        name += *c.p++;
    }
    if (name.empty())
        return KEY_MISSING_KEY;
    c.SkipBlanks();
    // Blanks may surround the '=', but a second word may not: "max size = 1" fails here at the
    // 's'.
    if (c.AtEnd() || *c.p != '=')
        return KEY_ILLEGAL_CHARACTER;
    ++c.p;
    c.SkipBlanks();

    for (const Key& key : kSchema) {
        // The section must match as well, since names such as black_prefix occur in several
        // sections. Line calls this only once section_ is set, so strcmp gets no null.
        if (strcmp(key.section, section_) != 0 || name != key.name)
            continue;
        switch (key.type) {
        case ValueType::kInt32:
        case ValueType::kInt64: return Number(c, key, rules_);
        case ValueType::kString: return StringValue(c, key, rules_);
        case ValueType::kList: return ListItems(c, static_cast<blacklist_list*>(key.field(rules_)), &pending_);
        }
    }
    // Standard error, never standard output: inside the web API standard
    // output is the reply.
    fprintf(stderr, "warning: unknown key (%s)\n", name.c_str());
    // The line still succeeds; blacklist_read uses the count after the last line to decide whether
    // the file is acceptable.
    ++warnings_;
    return 0;
}

// Reads one line (newline dropped) into line. 1 when a line was read, 0 at
// the end of the input, -1 when the line does not fit the line buffer, -2
// when the input cannot be read.
int ReadLine(FILE* in, std::string& line)
{
    line.clear();
    // An int, so that EOF stays distinct from the byte 0xff.
    int ch;
    while ((ch = getc(in)) != EOF) {
        if (ch == '\n')
            return 1;
        // The newline counts towards the 10296 bytes, so a line may hold 10295 others; one more
        // that is not a newline gives -1.
        if (line.size() + 1 == kBlacklistMaxLine)
            return -1;
        line += static_cast<char>(ch);
    }
    // getc returns EOF for a read error too; without this test a truncated read would pass for a
    // complete file.
    if (ferror(in))
        return -2;
    // A last line without a newline still counts as a line.
    return line.empty() ? 0 : 1;
}

}  // namespace

const char* blacklist_parse_error_name(int code)
{
    // Indexed by the negated code, so the order must follow the Error enum: -24 picks entry 24,
    // "LINE_NOT_ENDED". A new code needs its name at the matching place.
    static const char* const kNames[] = {
        "NO_ERROR",
        "SECTION_MISSING_LEFT_BRACKET",
        "SECTION_MISSING_RIGHT_BRACKET",
        "SECTION_MISSING_SECTION",
        "SECTION_ILLEGAL_CHARACTER",
        "SECTION_TOO_LONG",
        "SECTION_UNDEFINED_SECTION",
        "KEY_MISSING_KEY",
        "KEY_ILLEGAL_CHARACTER",
        "KEY_TOO_LONG",
        "KEY_UNDEFINED_KEY",
        "VALUE_NUMERIC_MISSING_INTEGER_PART",
        "VALUE_NUMERIC_MISSING_FRACTIONAL_PART",
        "VALUE_NUMERIC_MISSING_VALUE",
        "VALUE_NUMERIC_ILLEGAL_SYNTAX",
        "VALUE_STRING_MISSING_LEFT_QUOTE",
        "VALUE_STRING_MISSING_RIGHT_QUOTE",
        "VALUE_STRING_ESCAPE_ILLEGAL_SEQUENCE",
        "VALUE_STRING_ESCAPE_ILLEGAL_HEX_VALUE",
        "VALUE_STRING_ESCAPE_ILLEGAL_OCT_VALUE",
        "VALUE_STRING_ILLEGAL_CHARACTER",
        "VALUE_STRING_EMPTY",
        "VALUE_SET_MISSING_SEPARATER",
        "VALUE_TOO_LONG",
        "LINE_NOT_ENDED",
        "LINE_NOT_EXPECTED",
        "INTERNAL_ERROR",
    };
    if (code > 0 || -code >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "Unknown error";
    return kNames[-code];
}

// Adds to the rule set as it stands, so the caller must have initialised it. After -1 the set is
// freed and must be initialised before further use, as BlackList2::Load does. The stream stays
// open for the caller to close.
int blacklist_read(blacklist_rules* rules, FILE* in)
{
    Parser parser(rules);
    std::string line;
    int number = 0;
    int error = 0;
    for (;;) {
        int got = ReadLine(in, line);
        if (got == 0)
            break;  // the end of the file ends the parse, a list after its comma too
        // Counted before the outcome is judged, so the message names the failing line, starting
        // from 1, even when that line was too long.
        ++number;
        error = got == -1 ? VALUE_TOO_LONG : got == -2 ? INTERNAL_ERROR : parser.Line(line.data(), line.size());
        if (error)
            break;
    }
    if (error) {
        fprintf(stderr, "parser: %s at line %d\n", blacklist_parse_error_name(error), number);
        blacklist_free(rules);
        return -1;
    }
    // Unknown keys are tolerated only in files that declare a version that
    // knows of them (1.1 and later).
    if (parser.Warnings() > 0 && !(rules->version.major == 1 && rules->version.minor >= 1)) {
        // Decided only after the whole input, because the [Version] section may come after the
        // unknown key. A file at 1.0 with such a key is refused, one at 1.1 is kept.
        blacklist_free(rules);
        return -1;
    }
    return 0;
}

int blacklist_load(blacklist_rules* rules, const char* path)
{
    // A null path is treated like a file that cannot be opened. Both free the rules, so a failed
    // load leaves the same state whether the opening or the parsing went wrong.
    FILE* in = path ? fopen(path, "r") : nullptr;
    if (!in) {
        blacklist_free(rules);
        return -1;
    }
    int result = blacklist_read(rules, in);
    fclose(in);
    return result;
}
