/*
 * Makes, recognises and removes folders whose names carry the pid and start time of the process
 * that made them. Making and sweeping meet only in that name: MakeScratchFolderAt writes it,
 * ParseScratchFolderName takes it apart, and ScratchOwnerRuns compares it with what
 * ReadProcessFacts reports now. ScratchFolder holds one such folder and its parent open until
 * Remove, which has to be called, as the destructor leaves the folder in place.
 */
#include "foundation/scratch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/file_ops.h"
#include "foundation/process_facts.h"
#include "foundation/tmp_name_gen.h"

namespace {

constexpr char kScratchPrefix[] = "Tarnwell.";
constexpr mode_t kScratchMode = 0700;
// Fresh random names to try before giving up; a clash is already rare.
constexpr int kNameTries = 100;

// The decimal number at text[pos] up to the next '.'; pos moves past that '.'.
bool TakeNumber(const std::string& text, size_t& pos, unsigned long long& value)
{
    const size_t dot = text.find('.', pos);
    if (dot == std::string::npos || dot == pos)
        return false;
    value = 0;
    for (size_t i = pos; i < dot; ++i) {
        // The bound is tested before the multiplication: a value that passes, times 10 plus 9,
        // still fits 64 bits. A sign or a space is refused like any other non-digit.
        if (text[i] < '0' || text[i] > '9' || value > (~0ULL - 9) / 10)
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    pos = dot + 1;
    return true;
}

}  // namespace

bool ThisScratchOwner(ScratchOwner& owner)
{
    ProcessFacts facts;
    if (!ReadProcessFacts(getpid(), facts))
        return false;
    owner.pid = getpid();
    owner.start_ticks = facts.start_ticks;
    return true;
}

bool ScratchOwnerRuns(const ScratchOwner& owner)
{
    ProcessFacts facts;
    // Pid 42 recorded with start 900 and now found with 1500 is another process, so the owner is
    // gone. A failed lookup reads the same as an ended owner.
    return ReadProcessFacts(owner.pid, facts) && facts.start_ticks == owner.start_ticks &&
           facts.state != 'Z' && facts.state != 'X';
}

bool ParseScratchFolderName(const std::string& name, ScratchOwner& owner)
{
    if (name.compare(0, sizeof kScratchPrefix - 1, kScratchPrefix) != 0)
        return false;
    size_t pos = sizeof kScratchPrefix - 1;
    unsigned long long pid = 0;
    unsigned long long start = 0;
    // "Tarnwell.42.900.abc" gives 42 and 900 with pos at the "a"; something must follow the last
    // dot. The upper bound keeps the cast to pid_t from changing the number.
    if (!TakeNumber(name, pos, pid) || !TakeNumber(name, pos, start) || pos >= name.size() || pid == 0 ||
        pid > static_cast<unsigned long long>(INT32_MAX))
        return false;
    owner.pid = static_cast<pid_t>(pid);
    owner.start_ticks = start;
    return true;
}

int MakeScratchFolderAt(int dir_fd, std::string& name)
{
    ScratchOwner owner;
    if (!ThisScratchOwner(owner)) {
        errno = ESRCH;
        return -1;
    }
    const std::string stem = std::string(kScratchPrefix) + std::to_string(owner.pid) + "." +
                             std::to_string(owner.start_ticks) + ".";
    for (int i = 0; i < kNameTries; ++i) {
        const std::string candidate = stem + TmpNameGen::Instance().GenerateName().c_str();
        if (mkdirat(dir_fd, candidate.c_str(), kScratchMode) == 0) {
            // The umask may have cut mkdirat's mode, so fchmod sets it again on the open folder
            // and the second fstat reads back what was really set.
            ScopedFd folder(OpenFolderAt(dir_fd, candidate));
            struct stat st;
            if (folder.get() < 0 || fstat(folder.get(), &st) != 0)
                return -1;
            // The owner first: a folder someone put in its place keeps its mode.
            if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || fchmod(folder.get(), kScratchMode) != 0 ||
                fstat(folder.get(), &st) != 0 || (st.st_mode & 07777) != kScratchMode) {
                errno = EPERM;
                return -1;
            }
            name = candidate;
            return folder.Release();
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int ScratchFolder::Make(int parent_fd, const std::string& parent_path)
{
    Remove();
    ScopedFd parent(fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
    if (parent.get() < 0)
        return -1;
    std::string name;
    const int folder = MakeScratchFolderAt(parent.get(), name);
    if (folder < 0)
        return -1;
    folder_.Reset(folder);
    parent_ = std::move(parent);
    name_ = name;
    path_ = parent_path + "/" + name;
    return 0;
}

int ScratchFolder::Remove()
{
    if (!IsHeld())
        return 0;
    struct stat held;
    struct stat there;
    int rc = -1;
    // Device and inode together identify the folder, and while folder_ is open its inode cannot go
    // to another one. Both descriptors are let go even when removal fails, so a second call
    // returns 0.
    if (fstat(folder_.get(), &held) == 0 &&
        fstatat(parent_.get(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == there.st_dev &&
        held.st_ino == there.st_ino)
        rc = FSRemoveAt(parent_.get(), name_.c_str()) == 0 ? 0 : -1;
    folder_.Reset(-1);
    parent_.Reset(-1);
    name_.clear();
    path_.clear();
    return rc;
}

int SweepDeadScratchFoldersAt(int dir_fd)
{
    ScratchOwner self;
    // A probe only; self is not used further. ScratchOwnerRuns is false when the facts cannot be
    // read, so without this the sweep would take every owner for dead.
    if (!ThisScratchOwner(self))
        return 0;  // without /proc no owner can be judged: every folder stays
    // Opening "." gives the listing its own read position, and closedir can close it without
    // touching the caller's descriptor.
    const int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return 0;
    }
    // Collected first, so that nothing is removed from the folder while readdir is still walking
    // it.
    std::vector<std::string> dead;
    while (struct dirent* entry = readdir(dir)) {
        ScratchOwner owner;
        if (!ParseScratchFolderName(entry->d_name, owner))
            continue;
        struct stat st;
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (!ScratchOwnerRuns(owner))
            dead.push_back(entry->d_name);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string& name : dead)
        if (FSRemoveAt(dir_fd, name.c_str()) == 0)
            ++removed;
    return removed;
}
