/*
 * Creates files under random names in two ways: mkostemp picks and creates in one step, while
 * generated names are tried with an exclusive open until one is free. The retry loops draw again
 * only on EEXIST; a different open error ends them at once. They return an open descriptor that
 * the caller must close, whereas FSMktemp closes its own and leaves just the path.
 */
#include "foundation/temp_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/logger.h"
#include "foundation/tmp_name_gen.h"

namespace {

const char kComponent[] = "file_op_debug";
// Eight characters out of 64 give 2^48 names, so collisions are rare and the bound mainly keeps
// the loops finite.
constexpr int kMaxNameTries = 100;

}  // namespace

int FSMktemp(const ustring& dir, ustring& path)
{
    char name[4096];
    int n = snprintf(name, sizeof name, "%s/XXXXXX", dir.c_str());
    // snprintf returns the length it wanted, so 4096 or more means the name was cut. With
    // "/XXXXXX" taking 7 bytes, dir may have at most 4088.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): mkstemp(%s): %s\n", __LINE__, dir.c_str(),
                    strerror(ENAMETOOLONG));
        // Set after logging, which could change errno.
        errno = ENAMETOOLONG;
        return -1;
    }
    // mkstemp creates with O_EXCL and mode 0600; the mode is kept.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): mkstemp(%s): %s\n", __LINE__, name,
                    strerror(errno));
        return -1;
    }
    fsync(fd);
    close(fd);
    // mkostemp has replaced the X characters in name itself.
    path = name;
    return 0;
}

int FSCreateTempPath(const ustring& dir, ustring& path)
{
    path = TmpNameGen::Instance().GeneratePath(dir);
    return path.empty() ? -1 : 0;
}

int FSOpenNewFile(const ustring& path, mode_t mode)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int FSCreateTempFile(const ustring& dir, ustring& path, mode_t mode)
{
    for (int i = 0; i < kMaxNameTries; ++i) {
        ustring candidate;
        if (FSCreateTempPath(dir, candidate) != 0)
            break;
        int fd = FSOpenNewFile(candidate, mode);
        if (fd >= 0) {
            // Written only on success, so a failed call leaves the caller's path untouched.
            path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSCreateTempFile: open(%s): %s\n",
                        __LINE__, candidate.c_str(), strerror(errno));
            return -1;
        }
    }
    Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSCreateTempFile: no free name in '%s'\n",
                __LINE__, dir.c_str());
    errno = EEXIST;
    return -1;
}

// openat resolves the name against dir_fd, so the file lands in that folder even if it has been
// renamed; hint serves the messages only.
int FSCreateTempFileAt(int dir_fd, const std::string& hint, std::string& name, mode_t mode)
{
    for (int i = 0; i < kMaxNameTries; ++i) {
        const std::string candidate = TmpNameGen::Instance().GenerateName().c_str();
        int fd = openat(dir_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSCreateTempFileAt: open(%s/%s): %s\n", __LINE__,
                        hint.c_str(), candidate.c_str(), strerror(errno));
            return -1;
        }
    }
    Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSCreateTempFileAt: no free name in '%s'\n", __LINE__,
                hint.c_str());
    errno = EEXIST;
    return -1;
}
