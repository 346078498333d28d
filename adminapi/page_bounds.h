// The page of a listing: form fields "start" and "limit" (decimal, default
// "0") pick the matches numbered start to start + limit - 1 (from 0).
#pragma once

#include <cstdint>
#include <string>

// `text` as a page bound: true with `out` set for "" (0) and for decimal
// digits that fit in 63 bits; false (out untouched) for anything else, a
// sign included, so a negative bound never reaches a listing.
bool ParsePageBound(const std::string& text, int64_t& out);

// Match number `index` falls on the page (start, limit >= 0), without
// overflow for any bounds.
inline bool OnPage(int64_t index, int64_t start, int64_t limit)
{
    return index >= start && index - start < limit;
}
