#include "adminapi/form_numbers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

int FormInt(const char* text)
{
    long long value = text ? std::strtoll(text, nullptr, 10) : 0;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

uint64_t FormNodeId(const char* text)
{
    return text ? static_cast<uint64_t>(std::strtoll(text, nullptr, 10)) : 0;
}
