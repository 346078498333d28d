/*
 * Splits encoded form text into decoded pairs kept in order of arrival, and recognises two media
 * types. AddEncoded cuts at the separators before decoding, so "%26" or "%3D" inside a value stays
 * data. Further calls append, so on a repeated name Find prefers the field added first.
 */
#include "adminapi/cgi/form_fields.h"

#include "foundation/utility.h"

namespace cgi {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The media type of a Content-Type value: up to ";", blanks trimmed,
// compared without regard to ASCII letter case.
bool MediaTypeIs(std::string_view content_type, std::string_view wanted)
{
    // Without a ";" find gives npos, and substr then takes the whole text.
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    if (type.size() != wanted.size())
        return false;
    // Only the received type is lowered, so `wanted` must be in lower case already.
    for (std::size_t i = 0; i < type.size(); ++i)
        if (LowerAscii(type[i]) != wanted[i])
            return false;
    return true;
}

}  // namespace

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte "/". A cut escape at the end, such as "%2",
            // fails the length test and is copied as it stands.
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool IsFormContentType(std::string_view content_type)
{
    return MediaTypeIs(content_type, "application/x-www-form-urlencoded");
}

bool IsJsonContentType(std::string_view content_type)
{
    return MediaTypeIs(content_type, "application/json");
}

void FormFields::AddEncoded(std::string_view encoded)
{
    while (!encoded.empty()) {
        std::size_t amp = encoded.find('&');
        std::string_view pair = encoded.substr(0, amp);
        // The last pair needs its own case: npos + 1 wraps to 0, which would leave the same text
        // and loop forever.
        encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
        if (pair.empty())
            continue;
        // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c".
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            fields_.emplace_back(UrlDecode(pair), std::string());
        else
            fields_.emplace_back(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
    }
}

// The pointer refers into fields_, so a later AddEncoded may invalidate it.
const std::string* FormFields::Find(std::string_view name) const
{
    for (const auto& field : fields_)
        if (field.first == name)
            return &field.second;
    return nullptr;
}

}  // namespace cgi
