#include "pkgctl/upgrade_mark_sighting.h"

#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/private_file.h"
#include "foundation/process_facts.h"
#include "foundation/temp_path.h"
#include "pkgctl/package_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <sstream>

namespace {

const char* const kComponent = "service_ctrl_debug";
// A pid file holds one number and a line end; a record one line of some
// hundred bytes.
const size_t kMarkReadMax = 64;
const size_t kRecordReadMax = 512;

// What identifies a mark: it changes when the mark is written again.
struct MarkIdentity {
    unsigned long long inode = 0;
    long long mtime_sec = 0;
    long mtime_nsec = 0;
    pid_t pid = 0;
    bool operator==(const MarkIdentity&) const = default;
};

// The mark's identity, read from one open descriptor; false when it is
// missing, not a regular file or holds no pid.
bool ReadMark(MarkIdentity& mark)
{
    ScopedFd fd(open(UpgradeMarkPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char text[kMarkReadMax + 1];
    const size_t n = ReadFully(fd.get(), text, kMarkReadMax);
    text[n] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0)
        return false;
    mark.inode = st.st_ino;
    mark.mtime_sec = st.st_mtim.tv_sec;
    mark.mtime_nsec = st.st_mtim.tv_nsec;
    mark.pid = static_cast<pid_t>(pid);
    return true;
}

std::string RecordText(const MarkIdentity& mark, const UpgradeMarkSighting& first)
{
    std::ostringstream text;
    text << "mark " << mark.inode << ' ' << mark.mtime_sec << ' ' << mark.mtime_nsec << ' ' << mark.pid
         << " boot " << first.boot_id << " holder " << first.holder_ticks << '\n';
    return text.str();
}

// The record in the open folder, when it is root's private file naming
// `mark`.
bool ReadRecord(int folder, const std::string& name, const MarkIdentity& mark, UpgradeMarkSighting& first)
{
    int fd = -1;
    struct stat seen;
    if (OpenFoundPrivateFile(folder, name, O_RDONLY, fd, seen) != PrivateFileLook::kOpened)
        return false;
    ScopedFd held(fd);
    char text[kRecordReadMax + 1];
    const size_t n = ReadFully(fd, text, kRecordReadMax);
    text[n] = '\0';
    std::istringstream in(text);
    std::string word_mark, word_boot, word_holder;
    MarkIdentity recorded;
    in >> word_mark >> recorded.inode >> recorded.mtime_sec >> recorded.mtime_nsec >> recorded.pid >> word_boot >>
        first.boot_id >> word_holder >> first.holder_ticks;
    first.pid = recorded.pid;
    return in && word_mark == "mark" && word_boot == "boot" && word_holder == "holder" && recorded == mark;
}

// Writes the record at a new name and renames it into place (two requests
// that first see the mark at once write the same facts).
bool WriteRecord(int folder, const std::string& name, const std::string& text)
{
    std::string temp;
    ScopedFd fd(FSCreateTempFileAt(folder, DirName(UpgradeMarkSightingPath()), temp));
    if (fd.get() < 0)
        return false;
    if (fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), text.data(), text.size()) ||
        renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace

bool SightUpgradeMark(UpgradeMarkSighting& first)
{
    MarkIdentity mark;
    const std::string boot_id = BootId();
    if (!ReadMark(mark) || boot_id.empty())
        return false;
    const std::string path = UpgradeMarkSightingPath();
    const std::string name = BaseName(path);
    // The package's settings folder: root's, and no one else may write it.
    ScopedFd folder(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    const bool trusted = folder.get() >= 0 && fstat(folder.get(), &st) == 0 && st.st_uid == geteuid() &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (trusted && ReadRecord(folder.get(), name, mark, first))
        return true;

    first.pid = mark.pid;
    first.boot_id = boot_id;
    ProcessFacts holder;
    first.holder_ticks = ReadProcessFacts(mark.pid, holder) && holder.state != 'Z' ? holder.start_ticks : 0;
    if (!trusted || !WriteRecord(folder.get(), name, RecordText(mark, first)))
        Logger::Log(4, kComponent, "[WARNING] service-ctrl(%d): cannot record the first sighting of '%s' in '%s'\n",
                    __LINE__, UpgradeMarkPath().c_str(), path.c_str());
    return true;
}
