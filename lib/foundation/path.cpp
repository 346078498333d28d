/*
 * Splits, joins and compares slash-separated paths. NormalizePath is SplitPath followed by
 * JoinPath, and ComponentsBelow builds on it to compare by text alone, while IsPathUnder resolves
 * both sides through RealPath first. The two can therefore disagree when links or ".." are
 * involved.
 */
#include "foundation/path.h"

#include <cstdlib>

void SplitPath(const std::string& path, std::vector<std::string>& out)
{
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        // An empty piece comes from a leading, doubled or trailing '/'; dropping it is what lets
        // NormalizePath collapse slashes.
        if (end > pos)
            out.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
}

std::string JoinPath(const std::vector<std::string>& parts)
{
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += '/';
        joined += parts[i];
    }
    return joined;
}

std::string NormalizePath(const std::string& path)
{
    std::vector<std::string> parts;
    SplitPath(path, parts);
    if (path.empty() || path[0] != '/')
        return JoinPath(parts);
    std::string absolute = "/";
    absolute += JoinPath(parts);
    return absolute;
}

std::string DirName(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    return path.substr(slash + 1);
}

std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return "";
    // realpath allocated the buffer because it was given null, so it is copied and freed here.
    std::string result(resolved);
    free(resolved);
    return result;
}

bool IsPathUnder(const std::string& base, const std::string& path)
{
    const std::string resolved_base = RealPath(base);
    const std::string resolved_path = RealPath(path);
    if (resolved_base.empty() || resolved_path.empty())
        return false;
    if (resolved_path.compare(0, resolved_base.size(), resolved_base) != 0)
        return false;
    // A base of "/" already ends in the separator, so the byte after it starts a name and the '/'
    // test would fail. Testing for equal sizes first keeps the index in range.
    return resolved_path.size() == resolved_base.size() || resolved_base == "/" ||
           resolved_path[resolved_base.size()] == '/';
}

bool ComponentsBelow(const std::string& base, const std::string& path, std::vector<std::string>& out)
{
    const std::string b = NormalizePath(base);
    const std::string p = NormalizePath(path);
    std::string rest;
    if (p == b)
        rest = "";
    else if (b == "/" && p.size() > 1 && p[0] == '/')
        rest = p.substr(1);
    else if (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/')
        rest = p.substr(b.size() + 1);
    else
        return false;
    // out is cleared only now, so a false result leaves it as it was; SplitPath itself appends.
    out.clear();
    SplitPath(rest, out);
    return true;
}
