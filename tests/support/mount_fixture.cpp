/*
 * Writes one mount line per folder from the scratch root up to "/".
 */
#include "support/mount_fixture.h"

#include <filesystem>
#include <fstream>

void WriteScratchMountTable(const ScratchRoot& root)
{
    std::string table;
    for (std::filesystem::path p = root.path();; p = p.parent_path()) {
        // Tested before the line is added but acted on after it, so "/" gets its line too;
        // "/tmp/x" yields lines for "/tmp/x", "/tmp" and "/".
        bool top = p == p.root_path();
        table += "/dev/fixture" + (top ? std::string("-root") : p.string()) + " " + p.string() + " ext4 rw 0 0\n";
        if (top)
            break;
    }
    std::filesystem::create_directories(root.Under("/proc"));
    std::ofstream(root.Under("/proc/mounts")) << table;
}
