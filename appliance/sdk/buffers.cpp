/*
 * Copies a std::string with its closing NUL into C memory, either a buffer of the caller's or a
 * new block.
 */
#include "appliance/sdk/buffers.h"

#include "appliance/sdk/errors.h"

#include <cstdlib>
#include <cstring>

namespace appliance {

int CopyOut(const std::string& text, char* buffer, int size)
{
    if (!buffer || size <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Equal sizes fail too, because the NUL needs a byte: size 4 holds "abc" but not "abcd".
    if (text.size() >= static_cast<size_t>(size)) {
        buffer[0] = '\0';
        APPLIANCE_FAIL(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

char* Duplicate(const std::string& text)
{
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace appliance
