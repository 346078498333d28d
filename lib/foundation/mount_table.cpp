#include "foundation/mount_table.h"

#include <fstream>
#include <sstream>

#include "foundation/system_root.h"

namespace {

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

std::string OctalUnescape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 3 >= s.size() || !IsOctal(s[i + 1]) || !IsOctal(s[i + 2]) || !IsOctal(s[i + 3]))
            break;
        // "\400" and above keep their low 8 bits (the kernel never writes
        // them; only a damaged table holds one).
        const int code = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
        out += static_cast<char>(code & 0xff);
        i += 3;
    }
    return out;
}

std::list<MountEntry> ReadMountTable()
{
    std::list<MountEntry> entries;
    std::ifstream table(SystemPath("/proc/mounts"));
    std::string line;
    // Line by line, so a short line never borrows words from the next one.
    while (std::getline(table, line)) {
        std::istringstream words(line);
        MountEntry entry;
        if (words >> entry.device >> entry.mount_point >> entry.type) {
            entry.device = OctalUnescape(entry.device);
            entry.mount_point = OctalUnescape(entry.mount_point);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

int FindMountEntry(const std::string& mount_point, MountEntry& out)
{
    for (MountEntry& entry : ReadMountTable()) {
        if (entry.mount_point == mount_point) {
            out = std::move(entry);
            return 0;
        }
    }
    return -1;
}
