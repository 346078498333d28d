// The rules-file text of a name-filter rule set (read by blacklist_load,
// written by blacklist_save; both declared in blacklist_rules.h).
//
// Sections "[Version]", "[Common]", "[File]", "[Directory]", "[EA]" (exact
// case) hold "key = value" lines; '#' starts a comment, blank lines are
// ignored. Values: decimal numbers (an optional sign and fraction; a
// leading 0 may not be followed by digits; the fraction is dropped), one
// quoted string, or a list of quoted strings separated by ',' that may go
// on after a line that ends with ',' (the end of the file ends it there
// too). Strings take the C escapes \a \b \f
// \n \r \t \v \' \" \\ \?, \xHH and \OOO (first digit 0-3), never a
// control character, a NUL or nothing at all, and decode to at most 4096
// bytes. Lines hold at most kBlacklistMaxLine bytes with their newline.
//
// A key the section does not define is skipped with a warning (its '=' is
// still required); every other deviation stops the read with one of the
// codes below. Several keys land in one field (the "_selective_sync"
// variants add to, or replace, the plain key's field).
#pragma once

#include <cstddef>

namespace blacklist_parse {

// The codes; their names are what the messages print.
enum Error : int {
    NO_ERROR = 0,
    SECTION_MISSING_LEFT_BRACKET = -1,  // named, never produced
    SECTION_MISSING_RIGHT_BRACKET = -2,
    SECTION_MISSING_SECTION = -3,
    SECTION_ILLEGAL_CHARACTER = -4,
    SECTION_TOO_LONG = -5,
    SECTION_UNDEFINED_SECTION = -6,
    KEY_MISSING_KEY = -7,
    KEY_ILLEGAL_CHARACTER = -8,
    KEY_TOO_LONG = -9,
    KEY_UNDEFINED_KEY = -10,  // named, never produced: unknown keys warn
    VALUE_NUMERIC_MISSING_INTEGER_PART = -11,
    VALUE_NUMERIC_MISSING_FRACTIONAL_PART = -12,
    VALUE_NUMERIC_MISSING_VALUE = -13,
    VALUE_NUMERIC_ILLEGAL_SYNTAX = -14,
    VALUE_STRING_MISSING_LEFT_QUOTE = -15,
    VALUE_STRING_MISSING_RIGHT_QUOTE = -16,
    VALUE_STRING_ESCAPE_ILLEGAL_SEQUENCE = -17,   // named, never produced
    VALUE_STRING_ESCAPE_ILLEGAL_HEX_VALUE = -18,  // named, never produced
    VALUE_STRING_ESCAPE_ILLEGAL_OCT_VALUE = -19,  // named, never produced
    VALUE_STRING_ILLEGAL_CHARACTER = -20,         // also every bad escape
    VALUE_STRING_EMPTY = -21,
    VALUE_SET_MISSING_SEPARATER = -22,
    VALUE_TOO_LONG = -23,  // also a line longer than kBlacklistMaxLine
    LINE_NOT_ENDED = -24,
    LINE_NOT_EXPECTED = -25,
    INTERNAL_ERROR = -26,
};

}  // namespace blacklist_parse

// The line buffer of the reader: a line takes at most one byte less,
// newline included.
constexpr size_t kBlacklistLineBuffer = 10297;
constexpr size_t kBlacklistMaxLine = kBlacklistLineBuffer - 1;
// Longest decoded string the reader takes, and longest quoted text the
// writer puts between the quotes (so everything written reads back).
constexpr size_t kBlacklistMaxString = 4096;
constexpr size_t kBlacklistMaxQuoted = 4095;

// "NO_ERROR", the code's name as above, or "Unknown error".
const char* blacklist_parse_error_name(int code);
