/*
 * Creates folders, one or a whole chain, and gives new ones the program's default owner.
 * FSMakeDirs walks the path prefix by prefix and calls MakeOneDir for those that are missing;
 * FSMKDir checks the target first and then uses either that walk or a single mkdir.
 * FSSetDefaultOwner fills the two shared ids that the creation code reads, so it affects only
 * folders made after it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/file_ops.h"
#include "foundation/logger.h"

namespace {

const char kComponent[] = "file_op_debug";

// Set once at start by the program, read without a lock.
uid_t g_default_uid = static_cast<uid_t>(-1);
gid_t g_default_gid = static_cast<gid_t>(-1);

bool HasDefaultOwner()
{
    return g_default_uid != static_cast<uid_t>(-1) || g_default_gid != static_cast<gid_t>(-1);
}

// Creates one folder. An explicit mode is applied with chmod after mkdir
// rather than by clearing the umask: the umask is process-wide and other
// threads may be creating files meanwhile.
bool MakeOneDir(const std::string& dir, int mode)
{
    mode_t create_mode = mode == -1 ? 0777 : static_cast<mode_t>(mode) & 07777;
    if (mkdir(dir.c_str(), create_mode) != 0)
        return false;
    if (mode != -1)
        chmod(dir.c_str(), create_mode);
    if (HasDefaultOwner()) {
        // A half-set default is completed with the process's effective id: with only the uid set,
        // the group becomes getegid().
        uid_t uid = g_default_uid == static_cast<uid_t>(-1) ? geteuid() : g_default_uid;
        gid_t gid = g_default_gid == static_cast<gid_t>(-1) ? getegid() : g_default_gid;
        if (chown(dir.c_str(), uid, gid) != 0) {
            // ignored: the folder exists, which is what the caller asked for
        }
    }
    return true;
}

}  // namespace

void FSSetDefaultOwner(uid_t uid, gid_t gid)
{
    g_default_uid = uid;
    g_default_gid = gid;
}

int FSChownDefault(const ustring& path)
{
    // An id still at -1 is left unchanged by chown.
    return chown(path.c_str(), g_default_uid, g_default_gid);
}

int FSMakeDirs(const char* path, const char** fail_pos, bool replace_non_dir, int mode)
{
    if (!path || !*path)
        return -1;
    const std::string text(path);
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '/')
        ++pos;  // a leading '/' stays part of every prefix
    size_t end = pos;
    while (pos < text.size()) {
        // For "/a//b/" the first round gives prefix "/a" with next at the 'b', the second "/a//b"
        // with next at the end, which makes it the last.
        end = text.find('/', pos);
        if (end == std::string::npos)
            end = text.size();
        size_t next = end;
        while (next < text.size() && text[next] == '/')
            ++next;
        bool last = next >= text.size();
        const std::string prefix = text.substr(0, end);

        struct stat st;
        // stat follows links, so a link to a folder passes as a folder.
        bool exists = stat(prefix.c_str(), &st) == 0;
        if (exists && !S_ISDIR(st.st_mode)) {
            if (!replace_non_dir || unlink(prefix.c_str()) != 0) {
                if (!replace_non_dir)
                    errno = last ? EEXIST : ENOTDIR;
                // Points into the caller's own string, just past the component that failed, so it
                // is valid only as long as path is.
                if (fail_pos)
                    *fail_pos = path + end;
                return -1;
            }
            exists = false;
        }
        if (!exists && !MakeOneDir(prefix, mode)) {
            if (fail_pos)
                *fail_pos = path + end;
            return -1;
        }
        pos = next;
    }
    if (fail_pos)
        *fail_pos = path + end;
    return 0;
}

int FSMKDir(const ustring& path, bool recursive)
{
    if (path.empty())
        return -1;
    FileInfo info;
    if (FSStat(path, info) != 0) {
        Logger::Log(3, kComponent, "[ERROR] file-op(%d): FSMKDir: Failed to to file info '%s'\n",
                    __LINE__, path.c_str());
        return -1;
    }
    if (info.exists) {
        if (info.type == FS_TYPE_DIR)
            return 0;
        Logger::Log(3, kComponent,
                    "[ERROR] file-op(%d): FSMKDir: Create a folder but local file system is not "
                    "directory '%s' (%d)\n",
                    __LINE__, path.c_str(), info.type);
        return -1;
    }
    int rc = recursive ? FSMakeDirs(path.c_str(), nullptr, false, -1) : mkdir(path.c_str(), 0777);
    // -2 sets a failed creation apart from the -1 of the checks above.
    if (rc != 0)
        return -2;
    // The plain mkdir above sets no owner, so it is done here; a failed chown does not change the
    // result.
    FSChownDefault(path);
    return 0;
}
