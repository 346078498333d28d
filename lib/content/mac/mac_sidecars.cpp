#include "content/mac/mac_sidecars.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "content/create_directory.h"
#include "content/mac/apple_double_converter.h"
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

// Puts `target` in place whole or not at all: `write` fills a new file in
// the target's folder, which is synced and renamed over target. 0, or -1
// with errno from the failing step (the new file removed again).
int ReplaceFile(const std::string& target, const std::function<int(FILE*, const std::string&)>& write)
{
    if (target.empty()) {
        errno = EINVAL;
        return -1;
    }
    ustring temp;
    int fd = FSCreateTempFile(DirName(target), temp, kSidecarMode);
    if (fd < 0)
        return -1;
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        errno = err;
        return -1;
    }
    int rc = write(out, target);
    if (rc == 0 && fsync(fileno(out)) != 0)
        rc = -1;
    int err = errno;
    if (fclose(out) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc == 0 && rename(temp.c_str(), target.c_str()) != 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        unlink(temp.c_str());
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

int MakeEADir(const ustring& item)
{
    std::string folder = SDK::GetEADirPath(item.c_str());
    if (folder.empty())
        return -1;
    return CreateDirecotry(folder, 0, 0, false);
}

int Mac2QovaEAConvert(const ustring& appledouble_path, const ustring& item, blacklist_rules* /*rules*/)
{
    const Sidecars sidecars = SidecarsOf(item);
    AppleDoubleConverter converter;
    MacMetadata meta;
    if (converter.ReadAppleDouble(appledouble_path.c_str(), meta) != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to read mac attribute at '%s' (%s)\n", __LINE__,
                    appledouble_path.c_str(), strerror(errno));
        return -1;
    }
    if (IsFolder(item))
        meta.ClearResourceFork();
    MakeEADir(item);
    int rc = ReplaceFile(sidecars.resource, [&](FILE* out, const std::string& name) {
        return converter.WriteResourceFork(out, name, meta);
    });
    if (rc != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to write resource fork to '%s' (%s)\n", __LINE__,
                    sidecars.resource.c_str(), strerror(errno));
        return -1;
    }
    rc = ReplaceFile(sidecars.ea, [&](FILE* out, const std::string& name) {
        return converter.WriteEAStream(out, name, meta.Attributes());
    });
    if (rc != 0) {
        Logger::Log(3, kComponent, "[ERROR] ad-utility(%d): failed to write eastream to '%s' (%s)\n", __LINE__,
                    sidecars.ea.c_str(), strerror(errno));
        return -1;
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
