// Code pages: the appliance's code page for names that cannot be UTF-8
// (old Windows clients), and the conversion into it.
#pragma once

// Code-page kinds of VLIBCCodePageGet; the stand-in knows one.
enum : int { VLIB_CODEPAGE_SYSTEM = 2 };
// Bytes of a code-page name buffer, NUL included.
constexpr int VLIB_CODEPAGE_NAME_SIZE = 32;

// Writes the appliance's code page of `kind` into `code_page` (a buffer of
// VLIB_CODEPAGE_NAME_SIZE bytes). 0, or -1 when the appliance has none or
// the kind is unknown (error word set).
int VLIBCCodePageGet(int kind, char* code_page);

// Converts UTF-8 `text` into `code_page`, NUL-terminated, into `buffer` of
// `size` bytes. The converted length, or -1 (error word set) when the code
// page is unknown, a character has no form in it, or the buffer is short.
int VLIBCUnicodeStrUTF8ToCP(const char* code_page, const char* text, char* buffer, int size);

// Writes UTF-8 `text` in upper case (Unicode's full case mapping, so "ß"
// becomes "SS"), NUL-terminated, into `buffer` of `size` bytes. 0, or -1
// (error word set) when the text is not UTF-8 or the buffer is short.
int VLIBCUnicodeUTF8StrUpper(const char* text, char* buffer, int size);
