/*
 * Opens, makes and moves folders relative to open descriptors, so a link swapped in below the
 * starting folder makes an open fail instead of leading elsewhere. The downward walks take one
 * component at a time through OpenFolderAt, each opened folder being the base for the next name.
 * ScopedFd holds the descriptors in between, and Release hands the last one to the caller, who
 * must close it. Failures travel in errno, and some steps branch on it, so no other call may come
 * between a failure and that test.
 */
#include "foundation/anchored_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/path.h"

namespace {

// A slash would make the kernel resolve several components in one call, of which O_NOFOLLOW guards
// only the last, and ".." would climb out of the folder.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Inode numbers are unique only within one device, so both fields must match.
bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The fallback for a folder where renameat2's flags are unknown: `to` is
// taken by an empty folder of this call first, and rename(2) replaces a
// folder only while it is empty, so nothing of anyone else's is lost.
int MoveFolderIntoPlaceholder(int from_dir, const std::string& from, int to_dir, const std::string& to)
{
    // This is where the promise not to replace comes from: mkdirat fails with EEXIST for whatever
    // is at the name, even a dangling link.
    if (mkdirat(to_dir, to.c_str(), 0700) != 0)
        return -1;
    struct stat placeholder;
    if (fstatat(to_dir, to.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0)
        return 0;
    // Saved first because the cleanup calls below may overwrite errno.
    const int error = errno;
    // Only the placeholder itself goes, and only while it is still empty.
    struct stat now;
    if (fstatat(to_dir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameObject(now, placeholder))
        unlinkat(to_dir, to.c_str(), AT_REMOVEDIR);
    // Not empty, or no longer a folder: something else holds `to` now.
    errno = error == ENOTEMPTY || error == ENOTDIR ? EEXIST : error;
    return -1;
}

}  // namespace

// For folders of the effective user, 0755 and 01777 pass, while 0775 fails for its group write bit
// without the sticky bit.
bool IsTrustedFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

int OpenFolderAt(int dir, const std::string& name)
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    return openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenParentFolderAt(int dir, const struct stat& expected)
{
    // Opened directly because OpenFolderAt refuses "..".
    ScopedFd parent(openat(dir, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (parent.get() < 0 || fstat(parent.get(), &st) != 0)
        return -1;
    // A folder that was moved has its new parent as "..", which this comparison detects.
    if (!SameObject(st, expected)) {
        errno = ESTALE;
        return -1;
    }
    return parent.Release();
}

int OpenFolderBelow(int anchor, const std::vector<std::string>& names, ScopedFd& folder)
{
    // Works on a duplicate, so closing folders during the walk leaves the caller's anchor open.
    ScopedFd current(fcntl(anchor, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return -1;
    int opened = 0;
    for (const std::string& name : names) {
        int next = OpenFolderAt(current.get(), name);
        if (next < 0) {
            // Only a missing name ends the walk with success: for a, b, c with just a present, the
            // result is 1 and folder holds a.
            if (errno == ENOENT)
                break;
            return -1;
        }
        current.Reset(next);
        ++opened;
    }
    folder.Reset(fcntl(current.get(), F_DUPFD_CLOEXEC, 0));
    return folder.get() < 0 ? -1 : opened;
}

int OpenOrMakeFoldersBelow(int anchor, const std::vector<std::string>& names, bool make, mode_t mode)
{
    ScopedFd folder(-1);
    const int found = OpenFolderBelow(anchor, names, folder);
    if (found < 0)
        return -1;
    // The count found is also the index of the first missing name, so a result of 1 resumes at
    // names[1].
    for (size_t i = static_cast<size_t>(found); i < names.size(); ++i) {
        if (!make) {
            errno = ENOENT;
            return -1;
        }
        const int next = OpenOrMakeFolderAt(folder.get(), names[i], mode);
        if (next < 0)
            return -1;
        folder.Reset(next);
    }
    return folder.Release();
}

int MakeFolderAt(int dir, const std::string& name, mode_t mode)
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    if (mkdirat(dir, name.c_str(), mode) != 0)
        return -1;
    return OpenFolderAt(dir, name);
}

int OpenOrMakeFolderAt(int dir, const std::string& name, mode_t mode)
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    // EEXIST says nothing about what is there; the open below accepts a folder and refuses
    // anything else.
    if (mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST)
        return -1;
    // mkdirat never follows a link at the name; the open must not either.
    return OpenFolderAt(dir, name);
}

int RenameWithoutReplacing(int from_dir, const std::string& from, int to_dir, const std::string& to)
{
    if (!IsPlainName(from) || !IsPlainName(to)) {
        errno = EINVAL;
        return -1;
    }
    if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors mean the flag or the call is unsupported; others, such as EEXIST, are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st;
    if (fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    // Folders cannot be hard-linked, so they need the placeholder method.
    if (S_ISDIR(st.st_mode))
        return MoveFolderIntoPlaceholder(from_dir, from, to_dir, to);
    // Linking before unlinking keeps the entry reachable under at least one name throughout; flags
    // 0 links a symbolic link itself, not its target.
    if (linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0)
        return -1;
    unlinkat(from_dir, from.c_str(), 0);
    return 0;
}

int OpenOrMakeTrustedFolderAt(int dir, const std::string& name, mode_t mode)
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    // Remembered so that a folder that already existed never has its mode changed.
    const bool made = mkdirat(dir, name.c_str(), mode) == 0;
    if (!made && errno != EEXIST)
        return -1;
    ScopedFd folder(OpenFolderAt(dir, name));
    struct stat st;
    if (folder.get() < 0 || fstat(folder.get(), &st) != 0)
        return -1;
    // What this call made may have been swapped meanwhile: the owner check
    // comes before the mode is given.
    if (made && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (fchmod(folder.get(), mode) != 0 || fstat(folder.get(), &st) != 0))
        return -1;
    // Judges the mode after fchmod, so asking for 0770 makes the folder and then fails with EPERM.
    if (!IsTrustedFolder(st)) {
        errno = EPERM;
        return -1;
    }
    return folder.Release();
}

int OpenFolderBelowPath(const std::string& anchor, const std::string& path)
{
    std::vector<std::string> names;
    if (!ComponentsBelow(anchor, path, names)) {
        errno = EINVAL;
        return -1;
    }
    // The anchor is trusted: a volume's root, reached as the system names it.
    ScopedFd current(open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0)
        return -1;
    // Unlike in OpenFolderBelow, a missing name is a failure here.
    for (const std::string& name : names) {
        const int next = OpenFolderAt(current.get(), name);
        if (next < 0)
            return -1;
        current.Reset(next);
    }
    return current.Release();
}
