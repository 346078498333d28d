/*
 * Gathers paths to be packed as a tree of symbolic links and zips that tree to a descriptor, so no
 * file is copied beforehand. Create or CreateTemp sets the root, Add links one path or the matches
 * of a pattern, ZipTo runs zip inside the root, and Remove deletes the tree. Until a create
 * succeeds the root is empty, and then Add and ZipTo answer -1 and Remove deletes nothing.
 */
#include "pkgctl/staging_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/fd_io.h"
#include "foundation/file_ops.h"
#include "foundation/path.h"
#include "foundation/scratch_folder.h"
#include "foundation/system_root.h"
#include "pkgctl/package_paths.h"

namespace {

// Quiet, stored, recursive, no folder entries, archive to standard output.
const std::vector<std::string> kZipArguments = {"-q", "-0", "-G", "-r", "-D", "-", "."};

}  // namespace

int StagingFolder::Create(const std::string& folder)
{
    // Cleared first, so that a failed create does not leave the object pointing at an earlier
    // folder.
    m_root.clear();
    m_real_root.clear();
    if (FSMakeDirs(folder.c_str(), nullptr, false, -1) != 0) {
        syslog(LOG_ERR, "mkdir(%s): %s\n", folder.c_str(), strerror(errno));
        return -1;
    }
    m_root = folder;
    m_real_root = RealPath(folder);
    return 0;
}

int StagingFolder::CreateTemp(const std::string& base)
{
    m_root.clear();
    m_real_root.clear();
    const ScopedFd base_fd(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string name;
    if (base_fd.get() >= 0)
        SweepDeadScratchFoldersAt(base_fd.get());  // packs killed before their end left these
    // When the base could not be opened nothing is made, and the error logged below is the one
    // from open.
    const ScopedFd made(base_fd.get() < 0 ? -1 : MakeScratchFolderAt(base_fd.get(), name));
    if (made.get() < 0) {
        int error = errno;
        syslog(LOG_ERR, "mkdtemp(%s): %s (%d)\n", base.c_str(), strerror(error), error);
        return -1;
    }
    m_root = base + "/" + name;
    m_real_root = RealPath(m_root);
    return 0;
}

// Zip follows the links, so a link to a folder above the staging tree would lead it back into its
// own input. The added "/" keeps similar names apart: for the root "/tmp/ab", "/tmp" holds it but
// "/tmp/a" does not. "/" needs its own test, as "//" would match nothing.
bool StagingFolder::HoldsRoot(const std::string& path) const
{
    const std::string real = RealPath(path);
    if (real.empty() || m_real_root.empty())
        return false;  // missing or dangling: nothing to walk into
    return real == "/" || real == m_real_root || m_real_root.compare(0, real.size() + 1, real + "/") == 0;
}

int StagingFolder::Add(const std::string& path)
{
    if (m_root.empty())
        return -1;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.front() != '/') {
        syslog(LOG_ERR, "invalid path %s\n", path.c_str());
        return -1;
    }
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);

    if (folder != "/") {
        const std::string mirror = m_root + AppliancePath(folder);
        if (FSMakeDirs(mirror.c_str(), nullptr, false, -1) != 0) {
            syslog(LOG_ERR, "mkdir(%s): %s\n", mirror.c_str(), strerror(errno));
            return -1;
        }
    }

    const std::size_t star = name.find('*');
    if (star != std::string::npos) {
        if (star + 1 != name.size())
            return 0;
        const std::string prefix = name.substr(0, star);
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            syslog(LOG_ERR, "opendir(%s): %s\n", folder.c_str(), strerror(errno));
            return -1;
        }
        // Empty for the root, so that the joined path is "/x" and not "//x".
        const std::string parent = folder == "/" ? "" : folder;
        while (dirent* entry = readdir(dir)) {
            const std::string entry_name = entry->d_name;
            if (entry_name == "." || entry_name == ".." || entry_name.compare(0, prefix.size(), prefix) != 0)
                continue;
            // The result is not looked at: an entry that cannot be linked is left out and the
            // others are still added.
            Add(parent + "/" + entry_name);
        }
        closedir(dir);
        return 0;
    }

    if (HoldsRoot(path)) {
        syslog(LOG_ERR, "skipping %s: the staging folder %s lies in it\n", path.c_str(), m_root.c_str());
        return -1;
    }
    const std::string link = m_root + AppliancePath(path);
    // The target need not exist. Adding the same path twice gives -1 the second time, as the link
    // is already there.
    if (symlink(path.c_str(), link.c_str()) != 0) {
        syslog(LOG_ERR, "symlink(%s, %s): (%s)\n", path.c_str(), link.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int StagingFolder::ZipTo(int fd)
{
    if (m_root.empty())
        return -1;
    std::vector<std::string> argv = {ZipCommandPath()};
    argv.insert(argv.end(), kZipArguments.begin(), kZipArguments.end());
    ChildOptions options;
    options.stdin_fd = ChildOptions::kNullFd;
    options.stdout_fd = fd;
    // The "." among the arguments is taken from here, so names in the archive start below the
    // root.
    options.work_dir = m_root;

    DefaultSigchldScope waitable;
    pid_t pid = StartChild(argv, options);
    if (pid < 0) {
        syslog(LOG_ERR, "zip(%s): %s\n", m_root.c_str(), strerror(errno));
        return -1;
    }
    int status = WaitChild(pid);
    fsync(fd);  // fails harmlessly on a pipe or socket
    if (status != 0) {
        syslog(LOG_ERR, "zip(%s): exit status %d\n", m_root.c_str(), status);
        return -1;
    }
    return 0;
}

void StagingFolder::Remove()
{
    if (!m_root.empty() && FSRemove(m_root) != 0) {
        int error = errno;
        syslog(LOG_ERR, "rmdir(%s): %s (%d)\n", m_root.c_str(), strerror(error), error);
    }
    // Cleared even when the deletion failed, so a second call does nothing.
    m_root.clear();
    m_real_root.clear();
}
