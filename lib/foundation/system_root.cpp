#include "foundation/system_root.h"

#include <cstdlib>

std::string SystemRoot()
{
    const char* env = std::getenv("TARNWELL_ROOT");
    std::string root = env ? env : "";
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
