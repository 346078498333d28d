/*
 * Creates a folder and its missing parents from the top down. The three public overloads differ in
 * owner, notices, starting point and log target, but all run MakeMissing, which hands back through
 * a Failure the folder it stopped at and the errno value. Each overload turns that into a log line
 * and -1.
 */
#include "content/create_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "content/index_notice.h"
#include "content/restore_syslog.h"
#include "foundation/logger.h"

namespace {

const char kComponent[] = "nq_file_util_debug";

struct Failure {
    std::string folder;
    int error = 0;
};

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes base + every prefix of rest that ends before a '/' (searched from
// rest's second byte, so a leading '/' makes no empty prefix), then base +
// rest. true, or false with `failure` filled.
bool MakeMissing(const std::string& base, const std::string& rest, uid_t uid, gid_t gid, bool notify,
                 Failure& failure)
{
    const std::string path = base + rest;
    if (access(path.c_str(), F_OK) == 0) {
        if (IsFolder(path))
            return true;
        failure = {path, ENOTDIR};
        return false;
    }
    // With base "/v" and rest "/a/b" the first '/' found is at 2, so "/v/a" is made, then npos
    // makes substr return all of rest and "/v/a/b" follows.
    for (size_t end = rest.find('/', 1);; end = rest.find('/', end + 1)) {
        const std::string folder = base + rest.substr(0, end);
        // Trying mkdir without a prior check lets EEXIST stand for success, so another process
        // making the same folder meanwhile does no harm. Only a folder made here gets the owner
        // and the notice.
        if (mkdir(folder.c_str(), 0777) == 0) {
            (void)!chown(folder.c_str(), uid, gid);
            if (notify)
                NotifyIndexAdd(folder);
        } else if (errno != EEXIST) {
            failure = {folder, errno};
            return false;
        }
        // Must leave before the loop's step: npos + 1 wraps to 0 and the search would start over.
        if (end == std::string::npos)
            break;
    }
    // The last mkdir may have met a non-folder made meanwhile.
    if (!IsFolder(path)) {
        failure = {path, ENOTDIR};
        return false;
    }
    return true;
}

// The caller passes its own line, which tells the overloads apart in the log.
int LogFailure(int line, const Failure& failure)
{
    Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): CreateDirecotry: fail to create '%s'. %s\n", line,
                failure.folder.c_str(), strerror(failure.error));
    return -1;
}

}  // namespace

int CreateDirecotry(const std::string& path)
{
    Failure failure;
    if (MakeMissing("", path, 0, 0, false, failure))
        return 0;
    RestoreSyslog(__LINE__, "CreateDirecotry: fail to create '%s'. %s\n", failure.folder.c_str(),
                  strerror(failure.error));
    return -1;
}

int CreateDirecotry(const std::string& path, uid_t uid, gid_t gid, bool notify)
{
    Failure failure;
    return MakeMissing("", path, uid, gid, notify, failure) ? 0 : LogFailure(__LINE__, failure);
}

int CreateDirecotry(const std::string& base, const std::string& path, uid_t uid, gid_t gid, bool notify)
{
    Failure failure;
    if (path.compare(0, base.size(), base) != 0) {
        failure = {path, EINVAL};
        return LogFailure(__LINE__, failure);
    }
    return MakeMissing(base, path.substr(base.size()), uid, gid, notify, failure) ? 0 : LogFailure(__LINE__, failure);
}
