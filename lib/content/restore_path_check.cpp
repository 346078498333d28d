/*
 * Splits a path at its slashes and refuses it when a component is a dot name or holds a forbidden
 * character.
 */
#include "content/restore_path_check.h"

#include <cstring>

namespace {

// Characters no restored name may hold (besides the separator).
constexpr char kForbiddenCharacters[] = ":*?\"<>|\\/";

}  // namespace

// Returns where the next call starts: "/a//b" from 0 gives "a" and 2, then "b" and 5. An empty out
// marks the end.
size_t NextPathComponent(const std::string& path, size_t pos, std::string& out)
{
    size_t start = path.find_first_not_of('/', pos);
    if (start == std::string::npos) {
        out.clear();
        return path.size();
    }
    size_t end = path.find('/', start);
    if (end == std::string::npos)
        end = path.size();
    out = path.substr(start, end - start);
    return end;
}

bool IsValidPathName(const std::string& path)
{
    std::string component;
    for (size_t pos = NextPathComponent(path, 0, component); !component.empty();
         pos = NextPathComponent(path, pos, component)) {
        if (component == "." || component == ".." || component.find_first_of(kForbiddenCharacters) != std::string::npos)
            return false;
    }
    // A path without components, such as "" or "/", also ends here.
    return true;
}
