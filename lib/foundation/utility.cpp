/*
 * Host name, path, string and hex helpers that share no state.
 */
#include "foundation/utility.h"

#include <unistd.h>

int GetHostName(std::string& out)
{
    char name[512] = {};
    // One byte less than the buffer is offered, so the zero fill leaves a terminator even when the
    // name is cut.
    gethostname(name, sizeof name - 1);
    out = name;
    return 0;
}

// Both arguments are outputs: "/a/b" leaves dir "/a" and path "b", while "/b" gives an empty dir.
void SplitDirName(std::string& path, std::string& dir)
{
    size_t sep = path.rfind('/');
    if (sep == std::string::npos)
        sep = path.rfind('\\');
    if (sep == std::string::npos) {
        dir = "";
        return;
    }
    dir = path.substr(0, sep);
    path = path.substr(sep + 1);
}

int StringToUString(const std::string& s, ustring& out)
{
    out = s;
    return 0;
}

int UStringToString(const ustring& s, std::string& out)
{
    out = s.c_str();
    return 0;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    // Explicit ranges keep the result independent of the locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}
