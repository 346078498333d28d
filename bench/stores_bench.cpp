// Driver of bench/stores.sh: the store operations whose speed is compared
// with the same query typed into the sqlite3 shell.
//   bench_stores list <root> <view> <folder path> <pages>   one page of 100 children, <pages> times
//   bench_stores log <root> <pages>                         one page of the 100 newest log entries, <pages> times
//   bench_stores trim <root>                                DeleteLog(1000) until a batch is short
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"

namespace {

int List(const char* root, uint64_t view_id, const char* folder, int pages)
{
    db::ViewDBInterface view;
    if (db::Manager::Initialize(root) != 0 || db::Manager::GetViewDB(view_id, view) != 0)
        return 1;
    db::Node node;
    if (view.QueryNode(std::string(folder), node, 0) != 0)
        return 1;
    db::SearchNodeFilter filter;
    filter.node_id = node.id;
    filter.sort_by = "mtime";
    filter.sort_direction = db::kSortDescending;
    filter.limit = 100;
    std::vector<db::Node> children;
    size_t listed = 0;
    for (int i = 0; i < pages; ++i) {
        if (view.SearchNode(filter, children) != 0)
            return 1;
        listed += children.size();
    }
    std::printf("%zu\n", listed);
    return 0;
}

int LogPage(const char* root, int pages)
{
    if (db::LogManager::Initialize(root) != 0)
        return 1;
    db::LogManager log;
    db::LogFilter filter;
    filter.is_admin = true;
    filter.limit = 100;
    std::vector<db::Log> entries;
    size_t listed = 0;
    for (int i = 0; i < pages; ++i) {
        if (log.SearchLog(filter, entries) != 0)
            return 1;
        listed += entries.size();
    }
    std::printf("%zu\n", listed);
    return 0;
}

int Trim(const char* root)
{
    if (db::LogManager::Initialize(root) != 0)
        return 1;
    long total = 0;
    for (;;) {
        int deleted = 0;
        if (db::LogManager::DeleteLog(1000, deleted) != 0)
            return 1;
        total += deleted;
        if (deleted < 1000)
            break;
    }
    std::printf("%ld\n", total);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "list") == 0)
        return List(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4], std::atoi(argv[5]));
    if (argc == 4 && std::strcmp(argv[1], "log") == 0)
        return LogPage(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "trim") == 0)
        return Trim(argv[2]);
    std::fprintf(stderr, "usage: bench_stores list <root> <view> <folder> <pages> | log <root> <pages> | trim <root>\n");
    return 2;
}
