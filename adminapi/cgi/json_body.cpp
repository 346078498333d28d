#include "adminapi/cgi/json_body.h"

#include <cctype>
#include <charconv>
#include <json/reader.h>
#include <memory>

namespace cgi {

namespace {

constexpr int kMaxNesting = 200;

// The JSON grammar checked byte by byte before jsoncpp sees the body: even
// in strict mode jsoncpp lets comments, control characters inside strings,
// invalid UTF-8 and numbers such as "-", "+1", "01" or "1." through (a lone
// "-" reads as 0), and a request body is outside input.
class SyntaxCheck {
public:
    explicit SyntaxCheck(std::string_view text) : text_(text) {}

    bool Document()
    {
        Blanks();
        if (!Value(0))
            return false;
        Blanks();
        return pos_ == text_.size();
    }

private:
    bool Value(int depth)
    {
        if (pos_ >= text_.size())
            return false;
        switch (text_[pos_]) {
        case '{':
            return Container(depth, '}', true);
        case '[':
            return Container(depth, ']', false);
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }

    // An object (members "key": value) or an array, after its opening byte.
    bool Container(int depth, char close, bool object)
    {
        if (depth >= kMaxNesting)
            return false;
        ++pos_;
        Blanks();
        if (Take(close))
            return true;
        for (;;) {
            if (object) {
                if (pos_ >= text_.size() || text_[pos_] != '"' || !String())
                    return false;
                Blanks();
                if (!Take(':'))
                    return false;
                Blanks();
            }
            if (!Value(depth + 1))
                return false;
            Blanks();
            if (Take(close))
                return true;
            if (!Take(','))
                return false;
            Blanks();
        }
    }

    bool String()
    {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!Escape())
                    return false;
            } else if (c >= 0x80) {
                if (!Utf8Sequence())
                    return false;
            } else {
                ++pos_;
            }
        }
        return false;
    }

    // One escape. A "\u" escape of a UTF-16 surrogate counts only as the
    // high half directly followed by an escaped low half: a lone half would
    // decode to bytes that are not UTF-8.
    bool Escape()
    {
        ++pos_;  // the backslash
        if (pos_ >= text_.size())
            return false;
        char c = text_[pos_++];
        if (c != 'u')
            return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
        unsigned unit = 0;
        if (!Hex4(unit) || IsLowSurrogate(unit))
            return false;
        if (!IsHighSurrogate(unit))
            return true;
        unsigned low = 0;
        return Take('\\') && Take('u') && Hex4(low) && IsLowSurrogate(low);
    }

    static bool IsHighSurrogate(unsigned unit) { return unit >= 0xd800 && unit <= 0xdbff; }
    static bool IsLowSurrogate(unsigned unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

    // Four hex digits as a UTF-16 code unit.
    bool Hex4(unsigned& unit)
    {
        if (text_.size() - pos_ < 4)
            return false;
        for (std::size_t i = pos_; i < pos_ + 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text_[i])))
                return false;
        std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, unit, 16);
        pos_ += 4;
        return true;
    }

    // One well-formed multi-byte UTF-8 character (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    bool Utf8Sequence()
    {
        unsigned char lead = static_cast<unsigned char>(text_[pos_]);
        int more;
        unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        ++pos_;
        for (int i = 0; i < more; ++i, ++pos_) {
            if (pos_ >= text_.size())
                return false;
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (i == 0 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
                return false;
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool Number()
    {
        Take('-');
        if (Take('0')) {
            // no further integer digits after a leading zero
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits())
            return false;
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        return true;
    }

    bool Digits()
    {
        std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
        return pos_ > start;
    }

    bool Word(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    bool Take(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void Blanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

bool ParseJsonDocument(std::string_view text, Json::Value& out)
{
    if (!SyntaxCheck(text).Document())
        return false;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = kMaxNesting + 1;
    // strictMode refuses a top level that is not an array or object.
    builder.settings_["strictRoot"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            return false;
    } catch (const std::exception&) {
        return false;  // nesting beyond the stack limit
    }
    out = std::move(value);
    return true;
}

Json::Value ParseJsonObject(std::string_view body)
{
    Json::Value value;
    if (ParseJsonDocument(body, value) && value.isObject())
        return value;
    return Json::Value(Json::objectValue);
}

}  // namespace cgi
