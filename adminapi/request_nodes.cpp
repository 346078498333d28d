/*
 * Turns request text into node paths and finds the node meant. GetNodePath only tidies the text,
 * so callers still depend on IsNodePath, which ResolveRequestedNode runs before any lookup.
 */
#include "adminapi/request_nodes.h"

#include "foundation/path.h"
#include "pkgctl/db/errors.h"

std::string GetNodePath(const std::string& path)
{
    std::string normal = NormalizePath(path);
    if (normal.empty() || normal[0] == '/')
        return normal;
    return "/" + normal;
}

bool IsNodePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path == "/")
        return true;
    size_t start = 1;
    while (true) {
        size_t end = path.find('/', start);
        std::string_view name(path.data() + start,
                              (end == std::string::npos ? path.size() : end) - start);
        // "/a//b" gives "a", then an empty name, and is refused; "/a/" fails likewise on its last
        // name.
        if (name.empty() || name == "." || name == "..")
            return false;
        // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F)
                return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

int ResolveRequestedNode(db::ViewDBInterface& view, const std::string& path, uint64_t node_id,
                         db::Node& node)
{
    if (!IsNodePath(path))
        return db::kErrInvalidArgument;
    db::Node found;
    int rc = node_id != 0 ? view.QueryNode(node_id, found, 1) : view.QueryNode(path, found, 0);
    // A positive code becomes kErrSystem, so callers see only 0 or negatives.
    if (rc != 0)
        return rc < 0 ? rc : db::kErrSystem;
    if (found.path != path)
        return kNodePathMismatch;
    node = found;
    return 0;
}
