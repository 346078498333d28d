#include "appliance/sdk/share_state.h"

#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"

int ShareStatusGet(uint32_t status, char* buffer, int size)
{
    if (appliance::InjectedFailure("ShareStatusGet"))
        return -1;
    const char* text = (status & appliance::kShareOtherState) ? "other"
                       : (status & appliance::kShareLocked)   ? "locked"
                                                              : "normal";
    return appliance::CopyOut(text, buffer, size);
}

int BlShareIIsUsbSection(const char* name)
{
    auto d = appliance::DescriptionFor("BlShareIIsUsbSection");
    if (!d)
        return -1;
    const appliance::Share* share = name ? d->FindShare(name) : nullptr;
    if (!share) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_SHARE);
        return -1;
    }
    const appliance::Volume* volume = d->VolumeOf(share->path);
    return volume && volume->type == appliance::kUsbVolume ? 1 : 0;
}

int VLIBCIsPocketbay()
{
    auto d = appliance::DescriptionFor("VLIBCIsPocketbay");
    return d && d->portable ? 1 : 0;
}

int VLIBCUnicodeUTF8StrUpper(const char* in, char* out, int size)
{
    if (appliance::InjectedFailure("VLIBCUnicodeUTF8StrUpper"))
        return -1;
    if (!in || !out || size <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, in, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::vector<UChar> wide(static_cast<size_t>(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), length + 1, nullptr, in, -1, &status);
    // Full case mapping may lengthen the text (German sharp s: "SS").
    std::vector<UChar> upper(wide.size() * 3 + 1);
    int32_t upper_length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), length, "",
                                        &status);
    std::string text(static_cast<size_t>(upper_length) * 4 + 1, '\0');
    int32_t text_length = 0;
    if (U_SUCCESS(status))
        u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &text_length, upper.data(), upper_length,
                    &status);
    if (U_FAILURE(status)) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    text.resize(static_cast<size_t>(text_length));
    return appliance::CopyOut(text, out, size);
}
