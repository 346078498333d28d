/*
 * Turns a folder of text work lists into records in two steps: the listing yields full paths, and
 * each path is then parsed until the text stops matching. A file that vanishes between the two
 * steps counts as empty work, so callers keep only files that exist but could not be opened.
 */
#include "sweepd/work_list.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/dir_entry_kind.h"
#include "foundation/file_info.h"
#include "foundation/logger.h"

namespace {

// Opens a work file; nullptr with *gone telling a vanished file (done)
// from one that could not be opened now.
FILE* OpenWorkFile(const std::string& path, bool* gone)
{
    // The "e" mode sets close-on-exec, so a program started meanwhile does not inherit the file.
    FILE* fp = std::fopen(path.c_str(), "re");
    *gone = !fp && errno == ENOENT;
    if (!fp && !*gone)
        Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): cannot open %s: %s\n", __LINE__,
                    path.c_str(), std::strerror(errno));
    return fp;
}

}  // namespace

void ListRegularFiles(const std::string& folder, std::vector<std::string>& out)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    out.clear();
    while (const struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (EntryFileType(dirfd(dir), entry) == FS_TYPE_FILE)
            out.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
}

int ReadNodeRecords(const std::string& path, std::vector<RotateNodeRecord>& out)
{
    bool gone = false;
    FILE* fp = OpenWorkFile(path, &gone);
    if (!fp)
        return gone ? 0 : -1;
    RotateNodeRecord r;
    unsigned long long view_id = 0, node_id = 0;
    // The leading blank in the format skips newlines as well. A cut-off "(7, 1200" matches two
    // fields, not three, and adds no record.
    while (std::fscanf(fp, " (%llu, %llu, %d)", &view_id, &node_id, &r.flag) == 3) {
        r.view_id = view_id;
        r.node_id = node_id;
        out.push_back(r);
    }
    std::fclose(fp);
    return 0;
}

int ReadUuidRecords(const std::string& path, std::vector<UuidRecord>& out)
{
    bool gone = false;
    FILE* fp = OpenWorkFile(path, &gone);
    if (!fp)
        return gone ? 0 : -1;
    UuidRecord r;
    unsigned long long id = 0;
    // The width of 255 leaves one byte of the array for the NUL. A longer uuid meets another
    // character where the comma is due and ends the reading.
    while (std::fscanf(fp, " (%255[^,], %llu)", r.uuid, &id) == 2) {
        r.id = id;
        out.push_back(r);
    }
    std::fclose(fp);
    return 0;
}
