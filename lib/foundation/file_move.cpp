/*
 * Moves an object by rename and falls back to copying and deleting when the two paths lie on
 * different file systems. FSMove and MoveFolderAcross call each other: the folder is created at
 * the destination, its entries go through FSMove again, and the emptied source folder is removed
 * last. Nothing is rolled back on failure, so a tree can end up divided between both places.
 */
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/file_ops.h"
#include "foundation/logger.h"

namespace {

const char kComponent[] = "file_op_debug";

// Recreates the link src at dst with the same target, then removes src.
bool MoveLinkAcross(const ustring& src, const ustring& dst)
{
    std::vector<char> target(4096);
    for (;;) {
        ssize_t n = readlink(src.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        // readlink adds no terminator and cuts a long target silently, so a full buffer may mean a
        // cut one. A result of 4096 is retried with 8192 bytes; 4095 leaves just enough room for
        // the zero.
        if (static_cast<size_t>(n) < target.size()) {
            target[n] = '\0';
            break;
        }
        target.resize(target.size() * 2);
    }
    if (symlink(target.data(), dst.c_str()) != 0)
        return false;
    return unlink(src.c_str()) == 0;
}

int MoveFolderAcross(const ustring& src, const ustring& dst)
{
    if (FSMKDir(dst, true) != 0)
        return -3;
    DIR* dir = opendir(src.c_str());
    if (!dir)
        return -3;
    int result = 0;
    while (result == 0) {
        struct dirent* entry = readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        ustring from = src + "/" + name;
        ustring to = dst + "/" + name;
        if (FSMove(from, to, 0) != 0)
            result = -3;
    }
    closedir(dir);
    if (result != 0)
        return result;
    // rmdir takes only an empty folder, so an entry still in src makes the move fail instead of
    // being deleted.
    return rmdir(src.c_str()) == 0 ? 0 : -3;
}

}  // namespace

int FSMove(const ustring& src, const ustring& dst, int /*flag*/)
{
    if (src.empty() || dst.empty())
        return -1;
    FileInfo info;
    if (FSGetInfo(src, info) != 0 || !info.exists)
        return -2;
    if (rename(src.c_str(), dst.c_str()) == 0)
        return 0;
    if (errno == ENAMETOOLONG)
        return -100;
    if (errno != EXDEV)
        return -3;

    // The type comes from lstat, so a link to a folder is recreated as a link and its target is
    // not moved.
    switch (info.type) {
    case FS_TYPE_FILE:
        return FSCopy(src, dst, true) == 0 ? 0 : -3;
    case FS_TYPE_DIR:
        return MoveFolderAcross(src, dst);
    case FS_TYPE_LINK:
        return MoveLinkAcross(src, dst) ? 0 : -3;
    default:
        // Devices, FIFOs and sockets are not recreated on another file
        // system; say so instead of reporting a move that did not happen.
        Logger::Log(3, kComponent,
                    "[ERROR] file-op(%d): FSMove: cannot move '%s' (type %d) across file systems\n",
                    __LINE__, src.c_str(), info.type);
        errno = EXDEV;
        return -3;
    }
}
