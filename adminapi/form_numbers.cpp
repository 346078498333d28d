/*
 * Converts form text to numbers; the two lenient readers turn null into 0, the strict one rejects
 * it.
 */
#include "adminapi/form_numbers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>

int FormInt(const char* text)
{
    long long value = text ? std::strtoll(text, nullptr, 10) : 0;
    // "3000000000" becomes 2147483647 here; a bare cast would make it negative.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

uint64_t FormNodeId(const char* text)
{
    return text ? static_cast<uint64_t>(std::strtoll(text, nullptr, 10)) : 0;
}

bool ParseFormDecimal(const char* text, unsigned& out)
{
    if (!text || !*text)
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so the next multiplication by ten cannot overflow 64 bits,
        // however long the text.
        if (value > std::numeric_limits<unsigned>::max())
            return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}
