// ustring's conversions between its UTF-8 and UTF-16 sides, and its
// normalisation, on arbitrary bytes read both as UTF-8 and as UTF-16 units.
// Properties: well-formed UTF-8 turns into UTF-16 and back unchanged, with as
// many units as its code points need; anything else gives no UTF-16 side;
// well-formed UTF-16 gives well-formed UTF-8 that converts back to the same
// units, ill-formed UTF-16 leaves the object as it was; NFC and NFD are
// idempotent and agree with each other.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/ustring.h"
#include "fuzz/fuzz_support.h"

namespace {

// UTF-16 units that the well-formed UTF-8 `text` needs.
size_t Utf16Units(std::string_view text)
{
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool IsWellFormedUtf16(const std::u16string& units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void CheckUtf8Side(const std::string& bytes)
{
    const std::string text = bytes.substr(0, bytes.find('\0'));
    const ustring s(text);
    FUZZ_CHECK(std::string_view(s.c_str(), s.length()) == text, "a ustring keeps its bytes up to the first NUL");
    const bool valid = fuzz::IsUtf8(text);
    FUZZ_CHECK(s.is_valid_utf8() == valid, "is_valid_utf8 agrees with the standard");
    if (valid) {
        FUZZ_CHECK(s.length16() == Utf16Units(text), "the UTF-16 side has one unit per BMP code point, two above");
        const ustring back(s.data16());
        FUZZ_CHECK(back == s, "UTF-8 to UTF-16 and back is unchanged");
        const ustring nfc = ustring::normalize(s, 0);
        const ustring nfd = ustring::normalize(s, 1);
        FUZZ_CHECK(text.empty() || (!nfc.empty() && !nfd.empty()), "well-formed text normalises");
        FUZZ_CHECK(ustring::normalize(nfc, 0) == nfc, "NFC is idempotent");
        FUZZ_CHECK(ustring::normalize(nfd, 1) == nfd, "NFD is idempotent");
        FUZZ_CHECK(ustring::normalize(nfd, 0) == nfc, "NFC of NFD is NFC");
    } else {
        FUZZ_CHECK(s.length16() == 0, "ill-formed UTF-8 gives no UTF-16 side");
    }
}

void CheckUtf16Side(const uint8_t* data, size_t size)
{
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    units = units.substr(0, units.find(u'\0'));
    ustring s("unchanged");
    s.assign16(units.c_str());
    if (IsWellFormedUtf16(units)) {
        FUZZ_CHECK(fuzz::IsUtf8(std::string_view(s.c_str(), s.length())), "well-formed UTF-16 gives UTF-8");
        FUZZ_CHECK(std::u16string(s.data16(), s.length16()) == units, "UTF-16 to UTF-8 and back is unchanged");
    } else {
        FUZZ_CHECK(s == ustring("unchanged"), "ill-formed UTF-16 leaves the object as it was");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckUtf8Side(std::string(reinterpret_cast<const char*>(data), size));
    CheckUtf16Side(data, size);
    return 0;
}
