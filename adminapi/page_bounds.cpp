/*
 * Turns the text of a form field into a page bound.
 */
#include "adminapi/page_bounds.h"

#include <charconv>

bool ParsePageBound(const std::string& text, int64_t& out)
{
    if (text.empty()) {
        out = 0;
        return true;
    }
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // from_chars itself accepts "-0", hence the sign test; "12x" fails as stop falls short of end.
    if (ec != std::errc() || stop != end || text[0] == '-')
        return false;
    out = value;
    return true;
}
