/*
 * Turns bytes into hexadecimal text and back, with the lower-case form as the one spelling, so
 * equal bytes have equal text.
 */
#include "foundation/hex_text.h"

#include "foundation/utility.h"

namespace {

const char kDigits[] = "0123456789abcdef";

// Only the lower-case form is accepted.
int Nibble(char c)
{
    return c >= 'A' && c <= 'F' ? -1 : HexDigitValue(c);
}

} // namespace

void HexEncode(const std::string& bytes, std::string& out)
{
    out.clear();
    out.reserve(bytes.size() * 2);
    // Unsigned, so a byte such as 0xff shifts down to index 15, not to a negative one.
    for (unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
}

std::string HexText(const std::string& bytes)
{
    std::string text;
    HexEncode(bytes, text);
    return text;
}

int HexDecode(const std::string& text, std::string& out)
{
    if (text.size() % 2 != 0)
        return -1;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = Nibble(text[i]);
        int low = Nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return -1;
        // "7f" gives 7 * 16 + 15 = 127.
        out += static_cast<char>(high * 16 + low);
    }
    return 0;
}
