#include "content/mac/mac_sidecars.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "content/create_directory.h"
#include "content/mac/apple_double_converter.h"
#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "foundation/file_info.h"
#include "foundation/file_ops.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/temp_path.h"
#include "platform/sdk_ea_paths.h"

namespace {

const char kComponent[] = "worker_debug";
// Sidecars are written as fopen would make them (the umask applies): other
// services of the appliance read them.
constexpr mode_t kSidecarMode = 0666;
// And their folders as the platform's own folder creation makes them.
constexpr mode_t kSidecarFolderMode = 0777;
// A sidecar of an owned item is made private first and given its owner's
// mode once it is hers, so no one else sees it in between.
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;
// A sidecar holds data, never a program: read and write bits only.
constexpr mode_t kReadWriteBits = 0666;
constexpr mode_t kReadBits = 0444;
// A read bit shifted this far becomes the same class's search bit.
constexpr int kReadToSearchShift = 2;

struct Sidecars {
    std::string ea;        // EA-stream sidecar
    std::string resource;  // resource sidecar
};

Sidecars SidecarsOf(const ustring& item)
{
    return {SDK::GetEAStreamPath(item.c_str(), SDK::kEAStreamName),
            SDK::GetEAStreamPath(item.c_str(), SDK::kResourceStreamName)};
}

bool IsFolder(const ustring& item)
{
    FileInfo info;
    return FSGetInfo(item, info) == 0 && info.exists && info.type == FS_TYPE_DIR;
}

// The folder of stream `stream` of the item `name` in the held folder dir,
// opened (each missing folder made) without following a link; `file` is
// the sidecar's name in it. The descriptor, or -1 (errno set).
int OpenSidecarFolderAt(const HeldFolder& dir, const std::string& name, const char* stream,
                        const SidecarOwner* owner, std::string& file)
{
    std::vector<std::string> folders;
    if (!SDK::GetEAStreamPlace(dir.path + "/" + name, stream, folders, file)) {
        errno = EINVAL;
        return -1;
    }
    return OpenOrMakeSidecarFolders(dir.fd, folders, owner);
}

// Gives the open object fd to owner with `mode`. 0, or -1 with errno.
int GiveTo(int fd, const SidecarOwner& owner, mode_t mode)
{
    return fchown(fd, owner.uid, owner.gid) == 0 && fchmod(fd, mode) == 0 ? 0 : -1;
}

// Puts the sidecar `file` of the open folder `folder` in place whole or not
// at all: `write` fills a new file made there exclusively (given to owner
// when there is one), which is synced and renamed over it within the
// folder. 0, or -1 with errno from the failing step (the new file removed
// again).
int ReplaceFileAt(int folder, const std::string& shown, const std::string& file, const SidecarOwner* owner,
                  const std::function<int(FILE*, const std::string&)>& write)
{
    std::string temp;
    int fd = FSCreateTempFileAt(folder, shown, temp, owner ? kPrivateMode : kSidecarMode);
    if (fd < 0)
        return -1;
    if (owner && GiveTo(fd, *owner, SidecarFileMode(owner->item_mode)) != 0) {
        int err = errno;
        close(fd);
        unlinkat(folder, temp.c_str(), 0);
        errno = err;
        return -1;
    }
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        int err = errno;
        close(fd);
        unlinkat(folder, temp.c_str(), 0);
        errno = err;
        return -1;
    }
    int rc = write(out, shown + "/" + file);
    if (rc == 0 && fsync(fileno(out)) != 0)
        rc = -1;
    int err = errno;
    if (fclose(out) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc == 0 && renameat(folder, temp.c_str(), folder, file.c_str()) != 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        unlinkat(folder, temp.c_str(), 0);
        errno = err;
    }
    return rc;
}

// Copies source over target through a temporary name. 0 / -1 (errno set).
int CopyWhole(const std::string& source, const std::string& target)
{
    if (target.empty()) {
        errno = EINVAL;
        return -1;
    }
    ustring temp;
    if (FSCopyToTempFile(source.c_str(), DirName(target).c_str(), temp, kSidecarMode) != 0)
        return -1;
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

bool ItemExists(const ustring& item)
{
    if (access(item.c_str(), F_OK) == 0)
        return true;
    Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): access('%s'): %s (%d)\n", __LINE__, item.c_str(),
                strerror(errno), errno);
    return false;
}

// The metadata of the sidecars that exist into meta. 0 / -1 (logged).
int ReadSidecars(const Sidecars& sidecars, AppleDoubleConverter& converter, MacMetadata& meta)
{
    if (FSExist(sidecars.resource.c_str()) && converter.ReadResourceFork(sidecars.resource, meta) != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to read resource fork at '%s'\n", __LINE__,
                    sidecars.resource.c_str());
        return -1;
    }
    if (FSExist(sidecars.ea.c_str()) && converter.ReadEAStream(sidecars.ea, meta.Attributes()) != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to read eastream at '%s'\n", __LINE__,
                    sidecars.ea.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

mode_t SidecarFileMode(mode_t item_mode)
{
    return item_mode & kReadWriteBits;
}

mode_t SidecarFolderMode(mode_t item_mode)
{
    return SidecarFileMode(item_mode) | ((item_mode & kReadBits) >> kReadToSearchShift);
}

int OpenOrMakeSidecarFolders(int anchor, const std::vector<std::string>& folders, const SidecarOwner* owner)
{
    if (!owner)
        return OpenOrMakeFoldersBelow(anchor, folders, true, kSidecarFolderMode);
    ScopedFd current(fcntl(anchor, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : folders) {
        if (current.get() < 0)
            return -1;
        ScopedFd next(MakeFolderAt(current.get(), name, kPrivateFolderMode));
        if (next.get() >= 0 && GiveTo(next.get(), *owner, SidecarFolderMode(owner->item_mode)) != 0)
            return -1;  // made, but not hers: left private, root's
        if (next.get() < 0 && errno == EEXIST)
            next.Reset(OpenFolderAt(current.get(), name));
        current = std::move(next);
    }
    return current.Release();
}

int MakeEADir(const ustring& item)
{
    std::string folder = SDK::GetEADirPath(item.c_str());
    if (folder.empty())
        return -1;
    return CreateDirecotry(folder, 0, 0, false);
}

int Mac2QovaEAConvert(const ustring& appledouble_path, const ustring& item, blacklist_rules* rules)
{
    const std::string path = item.c_str();
    const ScopedFd source(open(appledouble_path.c_str(), O_RDONLY | O_CLOEXEC));
    const ScopedFd parent(open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source.get() < 0 || parent.get() < 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to read mac attribute at '%s' (%s)\n", __LINE__,
                    appledouble_path.c_str(), strerror(errno));
        return -1;
    }
    return Mac2QovaEAConvertAt(source.get(), appledouble_path.c_str(), {parent.get(), DirName(path)},
                               BaseName(path), IsFolder(item), nullptr, rules);
}

int Mac2QovaEAConvertAt(int appledouble_fd, const std::string& appledouble_path, const HeldFolder& dir,
                        const std::string& name, bool is_folder, const SidecarOwner* owner,
                        blacklist_rules* /*rules*/)
{
    const std::string item = dir.path + "/" + name;
    AppleDoubleConverter converter;
    MacMetadata meta;
    if (converter.ReadAppleDouble(appledouble_fd, meta) != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to read mac attribute at '%s' (%s)\n", __LINE__,
                    appledouble_path.c_str(), strerror(errno));
        return -1;
    }
    if (is_folder)
        meta.ClearResourceFork();
    struct Sidecar {
        const char* stream;
        const char* what;
        std::function<int(FILE*, const std::string&)> write;
    } const sidecars[] = {
        {SDK::kResourceStreamName, "resource fork",
         [&](FILE* out, const std::string& shown) { return converter.WriteResourceFork(out, shown, meta); }},
        {SDK::kEAStreamName, "eastream",
         [&](FILE* out, const std::string& shown) { return converter.WriteEAStream(out, shown, meta.Attributes()); }},
    };
    for (const Sidecar& sidecar : sidecars) {
        std::string file;
        const ScopedFd folder(OpenSidecarFolderAt(dir, name, sidecar.stream, owner, file));
        const std::string shown = SDK::GetEADirPath(item);
        if (folder.get() < 0 || ReplaceFileAt(folder.get(), shown, file, owner, sidecar.write) != 0) {
            Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to write %s to '%s/%s' (%s)\n", __LINE__,
                        sidecar.what, shown.c_str(), file.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

int QovaEA2MacConvert(const ustring& item, const ustring& appledouble_path)
{
    if (!ItemExists(item))
        return -1;
    AppleDoubleConverter converter;
    MacMetadata meta;
    if (ReadSidecars(SidecarsOf(item), converter, meta) != 0)
        return -1;
    if (IsFolder(item))
        meta.ClearResourceFork();
    if (meta.IsEmpty()) {
        Logger::Log(7, kComponent, "[DEBUG] ad-utility(%d): '%s' does not have mac attribute\n", __LINE__,
                    item.c_str());
        return 0;
    }
    if (converter.WriteAppleDouble(appledouble_path.c_str(), meta) != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to convert mac attributes of '%s' -> '%s': %s (%d)\n",
                    __LINE__, item.c_str(), appledouble_path.c_str(), strerror(errno), errno);
        return -1;
    }
    return 0;
}

int CopyQovaEA(const ustring& source, const ustring& target)
{
    if (source == target)
        return 0;
    if (!ItemExists(source))
        return -1;
    const Sidecars from = SidecarsOf(source);
    const Sidecars to = SidecarsOf(target);
    MakeEADir(target);
    if (FSExist(from.ea.c_str()) && CopyWhole(from.ea, to.ea) != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to copy ea stream file '%s' -> '%s', %s (%d)\n",
                    __LINE__, from.ea.c_str(), to.ea.c_str(), strerror(errno), errno);
        return -1;
    }
    if (FSExist(from.resource.c_str()) && CopyWhole(from.resource, to.resource) != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] ad-utility(%d): failed to copy resource fork file '%s' -> '%s', %s (%d)\n", __LINE__,
                    from.resource.c_str(), to.resource.c_str(), strerror(errno), errno);
        return -1;
    }
    return 0;
}

int RemoveQovaEA(const ustring& item)
{
    const Sidecars sidecars = SidecarsOf(item);
    if (!sidecars.ea.empty())
        unlink(sidecars.ea.c_str());
    if (!sidecars.resource.empty())
        unlink(sidecars.resource.c_str());
    return 0;
}

int HasMacAttribute(const ustring& item)
{
    if (!ItemExists(item))
        return 0;
    AppleDoubleConverter converter;
    MacMetadata meta;
    if (ReadSidecars(SidecarsOf(item), converter, meta) != 0)
        return 0;
    if (meta.IsEmpty()) {
        Logger::Log(7, kComponent, "[DEBUG] ad-utility(%d): '%s' does not have mac attribute\n", __LINE__,
                    item.c_str());
        return 0;
    }
    return 1;
}
