/*
 * Turns result codes into fixed texts, using the magnitude as table index.
 */
#include "pkgctl/db/errors.h"

namespace db {

const char* GetErrMsg(int code)
{
    static const char* const kMessages[] = {
        "Successful", "Invalid argument", "I/O error", "No such entry",
        "Out of memory", "System error", "Node already exists",
    };
    // Negate in unsigned arithmetic so INT_MIN cannot overflow.
    unsigned index = code < 0 ? 0u - static_cast<unsigned>(code) : static_cast<unsigned>(code);
    // With seven entries, -6 is the last named code; -7 becomes index 7 and is rejected.
    if (index >= sizeof(kMessages) / sizeof(kMessages[0]))
        return "Invalid error number";
    return kMessages[index];
}

}  // namespace db
