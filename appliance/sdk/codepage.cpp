/*
 * Hands out the appliance's code-page name and converts UTF-8 text, through iconv or ICU, into
 * buffers the caller supplies. The name is an iconv charset name, so it can be passed straight on
 * to VLIBCUnicodeStrUTF8ToCP. Both converters deliver the whole text or fail: once output may have
 * been written, a failure sets the buffer to "" so that no cut name is left in it.
 */
#include "appliance/sdk/codepage.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

#include <iconv.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>

int VLIBCCodePageGet(int kind, char* code_page)
{
    auto d = appliance::DescriptionFor("VLIBCCodePageGet");
    if (!d)
        return -1;
    if (kind != VLIB_CODEPAGE_SYSTEM || !code_page || d->code_page.empty()) {
        APPLIANCE_FAIL(VLIB_ERR_NO_KEY);
        return -1;
    }
    // Bounds the strcpy below: a name of 31 bytes fits with its NUL, one of 32 does not.
    if (d->code_page.size() >= static_cast<size_t>(VLIB_CODEPAGE_NAME_SIZE)) {
        APPLIANCE_FAIL(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::strcpy(code_page, d->code_page.c_str());
    return 0;
}

int VLIBCUnicodeStrUTF8ToCP(const char* code_page, const char* text, char* buffer, int size)
{
    if (appliance::InjectedFailure("VLIBCUnicodeStrUTF8ToCP"))
        return -1;
    if (!code_page || !text || !buffer || size <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    iconv_t conversion = iconv_open(code_page, "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    char* in = const_cast<char*>(text);
    size_t in_left = std::strlen(text);
    char* out = buffer;
    size_t out_left = static_cast<size_t>(size) - 1;  // room for the NUL
    size_t done = iconv(conversion, &in, &in_left, &out, &out_left);
    // A stateful charset such as ISO-2022-JP may need a final escape sequence. It takes its bytes
    // from the same out_left, so this step can run out of room as well.
    if (done != static_cast<size_t>(-1))
        done = iconv(conversion, nullptr, nullptr, &out, &out_left);  // closing shift state
    iconv_close(conversion);
    if (done == static_cast<size_t>(-1)) {
        buffer[0] = '\0';
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *out = '\0';
    // The NUL is not counted: "café" is 5 bytes in UTF-8 and returns 4 for CP1252.
    return static_cast<int>(out - buffer);
}

int VLIBCUnicodeUTF8StrUpper(const char* text, char* buffer, int size)
{
    if (appliance::InjectedFailure("VLIBCUnicodeUTF8StrUpper"))
        return -1;
    if (!text || !buffer || size < 1) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // With no destination ICU only counts the UTF-16 units and reports an overflow, which is the
    // expected outcome here. Malformed UTF-8 gives another failure and is refused.
    u_strFromUTF8(nullptr, 0, &units, text, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::u16string wide(static_cast<size_t>(units) + 1, u'\0');
    // ICU calls do nothing when status already holds a failure, so the overflow must be cleared
    // before the real pass.
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), nullptr, text, -1, &status);
    // Full case mapping may lengthen the text (at most three units for one).
    std::u16string upper(wide.size() * 3, u'\0');
    // The empty locale asks for root rules, so "i" becomes "I" even on a host set to Turkish.
    int32_t upper_units = 0;
    if (U_SUCCESS(status))
        upper_units = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), units, "",
                                   &status);
    int32_t bytes = 0;
    if (U_SUCCESS(status))
        u_strToUTF8(buffer, size, &bytes, upper.data(), upper_units, &status);
    // ICU only warns when the text fits but its NUL does not: "abc" with size 3 would leave "ABC"
    // unterminated, so it is refused here; size 4 succeeds.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || bytes >= size) {
        buffer[0] = '\0';
        APPLIANCE_FAIL(U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR ? VLIB_ERR_BAD_ARGUMENT
                                                                                : VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
