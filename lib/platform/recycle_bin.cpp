#include "platform/recycle_bin.h"

#include "appliance/sdk/acl.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/file_status.h"
#include "foundation/fd_io.h"
#include "foundation/logger.h"
#include "platform/sdk_acl.h"
#include "platform/sdk_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace SDK {
namespace {

const char* const kComponent = "default_component";

// Archive words the appliance kernel gives the folder and its icon file.
constexpr uint32_t kFolderArchiveBits = 0x204;
constexpr uint32_t kIconArchiveBits = 0x203;
// The group and everyone entries both name id 101.
constexpr uint32_t kRecycleAceId = 101;
constexpr uint32_t kFullControl = 0x1FFF;
constexpr uint16_t kInheritFilesAndFolders = kInheritFiles | kInheritFolders;

const char kIconText[] = "[.ShellClassInfo]\n"
                         "IconFile=%SystemRoot%\\system32\\SHELL32.dll\n"
                         "IconIndex=32\n";

struct PlatformAclFree {
    void operator()(QOVA_ACL* acl) const { QOVAACLFree(acl); }
};

// The folder's ACL, or its mode where the volume keeps no ACLs; then root
// as its owner. Works on the descriptor, so a link swapped in for the
// folder is never followed. false (logged) on failure.
bool SetFolderAccess(const std::string& path, int dir, bool admin_only)
{
    if (QOVAACLIsSupport(path.c_str(), dir, 1) == 0)
        return fchmod(dir, admin_only ? 0700 : 0777) == 0 && fchown(dir, 0, 0) == 0;
    std::unique_ptr<QOVA_ACL, PlatformAclFree> acl(QOVAACLAlloc(1));
    if (!acl) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to allocate ACL for path '%s'\n", __LINE__,
                    path.c_str());
        return false;
    }
    acl->is_inherited = 0;
    *acl->head = {admin_only ? kAceGroup : kAceEveryone, kRecycleAceId, kFullControl, kInheritFilesAndFolders,
                  1, 0, nullptr};
    if (QOVAACLSet(path.c_str(), dir, acl.get()) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to apply ACL to recycle path '%s'\n", __LINE__,
                    path.c_str());
        return false;
    }
    return fchown(dir, 0, 0) == 0;
}

// Writes the icon file into the open folder `dir` (named `recycle_path`).
int WriteIcon(int dir, const std::string& recycle_path)
{
    std::string icon = recycle_path + "/desktop.ini";
    // O_EXCL and O_NOFOLLOW: an object already there, a link included, is
    // left alone and never written through.
    ScopedFd fd(openat(dir, "desktop.ini", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno == EEXIST)
        return 0;
    bool ok = fd.get() >= 0 && WriteAll(fd.get(), kIconText, sizeof kIconText - 1);
    if (!ok) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to create icon path '%s'\n", __LINE__,
                    icon.c_str());
    } else if (ArchiveBitSet(icon.c_str(), kIconArchiveBits) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to set archive bit to path '%s'\n", __LINE__,
                    icon.c_str());
        ok = false;
    }
    if (!ok) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to create icon file for recycle path '%s'\n",
                    __LINE__, recycle_path.c_str());
        return -1;
    }
    fchmod(fd.get(), 0666);
    return 0;
}

// The folder itself, never a link in its place; -1 when it cannot be opened.
int OpenFolder(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

int CreateRecycleBinIcon(const std::string& recycle_path)
{
    SdkLock lock;
    ScopedFd dir(OpenFolder(recycle_path));
    if (dir.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to create icon file for recycle path '%s'\n",
                    __LINE__, recycle_path.c_str());
        return -1;
    }
    return WriteIcon(dir.get(), recycle_path);
}

int CreateRecycleBin(const std::string& share_path, bool admin_only, std::string& recycle_path)
{
    recycle_path = share_path + "/#recycle";
    SdkLock lock;
    struct stat st;
    if (stat(recycle_path.c_str(), &st) == 0)
        return 0;
    if (mkdir(recycle_path.c_str(), 0777) != 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to create recycle path '%s'\n", __LINE__,
                    recycle_path.c_str());
        return -1;
    }
    ScopedFd dir(OpenFolder(recycle_path));
    if (dir.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to create recycle path '%s'\n", __LINE__,
                    recycle_path.c_str());
        return -1;
    }
    if (ArchiveBitSet(recycle_path.c_str(), kFolderArchiveBits) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to set archive bit to recycle path '%s'\n",
                    __LINE__, recycle_path.c_str());
        return -1;
    }
    if (!SetFolderAccess(recycle_path, dir.get(), admin_only)) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Fail to set ACL to recycle bin path '%s'\n",
                    __LINE__, recycle_path.c_str());
        return -1;
    }
    return WriteIcon(dir.get(), recycle_path);
}

} // namespace SDK
