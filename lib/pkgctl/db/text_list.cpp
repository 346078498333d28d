/*
 * Converts a list of strings to a JSON array and back. Encoding is a single pass over the bytes;
 * decoding runs a small recursive-descent parser that moves one position through the text and
 * appends each finished string to the output. The parser may stop with some items already
 * appended, and DecodeTextList clears them, so callers see a whole list or an empty one.
 */
#include "pkgctl/db/text_list.h"

#include <cstdio>

namespace db {

std::string EncodeTextList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        // The unsigned type matters: as signed char, bytes from 0x80 up would be negative, pass
        // the c < 0x20 test and be escaped.
        for (unsigned char c : items[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    out += ']';
    return out;
}

namespace {

// Keeps a reference to the text, which must outlive the parser. Each helper advances pos_ past
// what it has accepted.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    bool Parse(std::vector<std::string>& out)
    {
        SkipSpace();
        if (!Eat('['))
            return false;
        SkipSpace();
        // The empty array is handled before the loop, because the loop demands a string after each
        // comma and so refuses '["a",]'.
        if (Eat(']'))
            return AtEnd();
        for (;;) {
            std::string item;
            SkipSpace();
            if (!String(item))
                return false;
            out.push_back(std::move(item));
            SkipSpace();
            if (Eat(']'))
                return AtEnd();
            if (!Eat(','))
                return false;
        }
    }

private:
    bool AtEnd()
    {
        // Only white space may follow the closing bracket; '["a"] x' is refused.
        SkipSpace();
        return pos_ == s_.size();
    }
    void SkipSpace()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool Eat(char c)
    {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Hex4(unsigned& value)
    {
        // The length is checked once for all four digits. A bad digit leaves pos_ moved, so a
        // caller that wants to go on has to restore it.
        if (pos_ + 4 > s_.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= c - '0';
            else if (c >= 'a' && c <= 'f')
                value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }
    static void AppendUtf8(std::string& out, unsigned cp)
    {
        // The code point's size picks one to four bytes: 0xE9 takes two, 0xC3 0xA9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool String(std::string& out)
    {
        if (!Eat('"'))
            return false;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"')
                return true;
            // Other bytes are copied unchecked, which is what lets names that are not valid UTF-8
            // come back as EncodeTextList wrote them.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size())
                return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!Hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 6 <= s_.size() && s_[pos_] == '\\' &&
                    s_[pos_ + 1] == 'u') {
                    size_t save = pos_;
                    pos_ += 2;
                    unsigned low;
                    if (Hex4(low) && low >= 0xDC00 && low < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        pos_ = save;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace

bool DecodeTextList(const std::string& text, std::vector<std::string>& out)
{
    out.clear();
    Parser parser(text);
    if (!parser.Parse(out)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace db
