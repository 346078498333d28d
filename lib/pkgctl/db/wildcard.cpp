/*
 * Copies a pattern byte by byte into LIKE form; UTF-8 sequences pass unchanged.
 */
#include "pkgctl/db/wildcard.h"

namespace db {

std::string WildcardToLike(const std::string& pattern)
{
    std::string out;
    out.reserve(pattern.size() + 8);
    for (char c : pattern) {
        switch (c) {
        case '*': out += '%'; break;
        case '?': out += '_'; break;
        case '%':
        case '_':
        case '\\':
            // A backslash is literal here, so "\*" becomes "\\%".
            out += '\\';
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace db
