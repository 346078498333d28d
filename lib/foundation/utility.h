// Small text helpers.
#pragma once

#include <string>
#include <string_view>

#include "foundation/ustring.h"

// The host name (gethostname into a 512-byte buffer). 0.
int GetHostName(std::string& out);

// Splits path at its last '/' (or, when there is none, its last '\\'):
// dir = the text before it, path = the text after it. Without either
// separator dir = "" and path stays.
void SplitDirName(std::string& path, std::string& dir);

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
int HexDigitValue(char c);

// `text` with the ASCII letters A-Z made lower case (other bytes kept).
std::string LowerAscii(std::string_view text);

// Conversions between std::string and ustring (a ustring stops at the
// first NUL byte). 0.
int StringToUString(const std::string& s, ustring& out);
int UStringToString(const ustring& s, std::string& out);
