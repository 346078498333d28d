/*
 * Adds or strips a root prefix to convert between appliance paths and real ones; both directions
 * ask SystemRoot, so they agree while the environment variable stays unchanged.
 */
#include "foundation/system_root.h"

#include <cstdlib>

std::string SystemRoot()
{
    const char* env = std::getenv("TARNWELL_ROOT");
    std::string root = env ? env : "";
    // "/srv/r//" becomes "/srv/r" and "/" becomes "", so joining never doubles the slash.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string SystemPath(std::string_view absolute)
{
    std::string path = SystemRoot();
    if (absolute.empty() || absolute.front() != '/')
        path += '/';
    path += absolute;
    return path;
}

std::string AppliancePath(std::string_view path)
{
    const std::string root = SystemRoot();
    if (root.empty() || path.substr(0, root.size()) != root)
        return std::string(path);
    std::string_view rest = path.substr(root.size());
    if (rest.empty())
        return "/";
    if (rest.front() != '/')
        return std::string(path);  // "/srv/rx" is not inside "/srv/r"
    return std::string(rest);
}
