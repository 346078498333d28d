#include "content/version_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "content/file_decrypt.h"
#include "content/mac/mac_sidecars.h"
#include "content/patch_chain.h"
#include "content/restore_path_check.h"
#include "content/restore_syslog.h"
#include "foundation/anchored_folder.h"
#include "foundation/blacklist2.h"
#include "foundation/fd_io.h"
#include "foundation/temp_path.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"
#include "platform/sdk_acl.h"
#include "platform/sdk_share.h"

namespace {

using ull = unsigned long long;

// Stored mode bit -> mode bit given to chmod. The set-user-id (0x4000) and
// set-group-id (0x2000) bits are left out on purpose: a restored item
// never runs with its stored owner's rights.
constexpr struct {
    uint32_t stored;
    mode_t mode;
} kModeBits[] = {
    {0x0400, 0400}, {0x0200, 0200}, {0x0100, 0100}, {0x0040, 0040}, {0x0020, 0020},
    {0x0010, 0010}, {0x0004, 0004}, {0x0002, 0002}, {0x0001, 0001}, {0x1000, 01000},
};

mode_t TranslateMode(uint32_t stored)
{
    mode_t mode = 0;
    for (const auto& bit : kModeBits)
        if (stored & bit.stored)
            mode |= bit.mode;
    return mode;
}

bool IsDeletion(const db::Version& version)
{
    return (version.flags & db::kVersionRemoval) != 0;
}

// The newest version of `versions` (oldest first) that is not a deletion
// record and whose sync id is at most `newest`.
const db::Version* NewestContent(const std::vector<db::Version>& versions, uint64_t newest)
{
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
        if (it->sync_id <= newest && !IsDeletion(*it))
            return &*it;
    return nullptr;
}

// The share key of the view's owner: "" for every view but an encrypted
// shared folder's. false (logged, with the operation's name) when the
// owner cannot be looked up or the key cannot be read.
bool CipherKeyOfView(const char* operation, db::ViewDBInterface& view, std::string& key)
{
    UserInfo owner;
    if (UserManager::GetUserByDefaultView(view.getViewId(), owner) < 0) {
        RestoreSyslog(__LINE__, "%s: Get View Info (View Id = %llu) failed\n", operation,
                      static_cast<ull>(view.getViewId()));
        return false;
    }
    // No owner row leaves the record empty: not an encrypted share.
    const bool encrypted = owner.user_type == kUserTypeShare && (owner.attribute & kUserEncryptedShare) != 0;
    key.clear();
    if (encrypted && !SDK::GetShareDefaultKey(owner.name, key, true)) {
        RestoreSyslog(__LINE__, "%s: Share is encrypted but cannot get cipher key.\n", operation);
        return false;
    }
    return true;
}

// The version's stored AppleDouble file as the sidecars of the item `name`
// in the held folder dir. Nothing here fails the node: every failure is
// logged and the item stays without (or with partial) sidecars. A
// decrypted copy lives in dir (mode 0600, by descriptor) only for the
// conversion.
void RestoreMacMetadata(const char* operation, const db::Version& version, const HeldFolder& dir,
                        const std::string& name, bool is_folder, const std::string& key)
{
    const std::string stored = db::Manager::GetFilePath(version.mac_attr_uuid, version.mac_attr_id);
    const std::string item = dir.path + "/" + name;
    // The stored file lies in the package's own folder, which only root can
    // change; the stored file itself is never removed.
    ScopedFd source(open(stored.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string plain;
    if (!key.empty()) {
        source.Reset(FSCreateTempFileAt(dir.fd, dir.path, plain));
        if (source.get() < 0) {
            RestoreSyslog(__LINE__, "%s: Failed to FSMktemp for decrypted mac attr.\n", operation);
        } else if (DecryptFileToFd(stored, source.get(), key, false) < 0 || lseek(source.get(), 0, SEEK_SET) != 0) {
            RestoreSyslog(__LINE__, "%s: Failed to decrypt mac attr from %s to %s/%s.\n", operation, stored.c_str(),
                          dir.path.c_str(), plain.c_str());
            source.Reset(-1);
        }
    }
    // The sidecars are the item's own: another user may read them exactly
    // when she may read the item.
    const SidecarOwner owner{version.uid, version.gid, TranslateMode(version.mode)};
    const std::string read_from = plain.empty() ? stored : dir.path + "/" + plain;
    if (source.get() < 0 || PrepareMacAttrAt(source.get(), read_from, dir, name, is_folder, owner) < 0)
        RestoreSyslog(__LINE__, "%s: Failed to PrepareMacAttr '%s'\n", operation, item.c_str());
    if (!plain.empty())
        unlinkat(dir.fd, plain.c_str(), 0);
}

bool WantsMacMetadata(int flags, const db::Version& version)
{
    return (flags & kRestoreMacMetadata) != 0 && !version.mac_attr.empty();
}

// Steps shared by both node operations: the path check, the version, and
// whether it is the kind of node asked for (a folder or a file). false
// (logged under the operation's name) on the first that fails.
bool FindNodeVersion(const char* operation, bool want_folder, db::ViewDBInterface& view, uint64_t node_id,
                     uint64_t version_id, const std::string& path, db::Version& version)
{
    if (!IsValidPathName(path)) {
        RestoreSyslog(__LINE__, "%s: path traversal problem '%s'\n", operation, path.c_str());
        return false;
    }
    if (GetVersion(view, node_id, version_id, version) < 0) {
        RestoreSyslog(__LINE__, "%s: Get node version failed (%llu, %llu)\n", operation, static_cast<ull>(node_id),
                      static_cast<ull>(version_id));
        return false;
    }
    if (((version.flags & db::kVersionDirectory) != 0) != want_folder) {
        RestoreSyslog(__LINE__, "%s: not a %s node (%llu, %llu)\n", operation, want_folder ? "dir" : "file",
                      static_cast<ull>(node_id), static_cast<ull>(version_id));
        return false;
    }
    return true;
}

}  // namespace

int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t version_id, db::Version& out)
{
    uint64_t newest = UINT64_MAX;
    if (version_id != 0) {
        db::Version chosen;
        if (view.OpenVersion(node_id, version_id, chosen) < 0) {
            RestoreSyslog(__LINE__, "GetVersion: OpenVersion(%llu, %llu) failed", static_cast<ull>(node_id),
                          static_cast<ull>(version_id));
            return -1;
        }
        if (!IsDeletion(chosen)) {
            out = chosen;
            return 0;
        }
        newest = chosen.sync_id;  // a deletion record: what the node held before it
    }
    std::vector<db::Version> versions;
    if (view.ListVersion(node_id, versions, 1) < 0) {
        RestoreSyslog(__LINE__, "GetVersion: ListVersion Failed.\n");
        return -1;
    }
    if (versions.empty()) {
        RestoreSyslog(__LINE__, "GetVersion: versions empty.\n");
        return -1;
    }
    const db::Version* content = NewestContent(versions, newest);
    if (!content) {
        RestoreSyslog(__LINE__, "GetVersion: Only deleted version.\n");
        return -1;
    }
    out = *content;
    return 0;
}

int ApplyPrivilege(int fd, const std::string& path, const db::Version& version)
{
    if (fchown(fd, version.uid, version.gid) != 0)
        RestoreSyslog(__LINE__, "chown(%s, %d, %d): %s (%d)\n", path.c_str(), static_cast<int>(version.uid),
                      static_cast<int>(version.gid), strerror(errno), errno);
    const mode_t mode = TranslateMode(version.mode);
    if (fchmod(fd, mode) != 0)
        RestoreSyslog(__LINE__, "chmod(%s, %u): %s (%d)\n", path.c_str(), static_cast<unsigned>(mode),
                      strerror(errno), errno);
    SDK::ACL acl;
    if (acl.FromString(version.acl) < 0 || acl.Set(fd, path) < 0) {
        RestoreSyslog(__LINE__, "failed to set ACL\n");
        return -1;
    }
    const struct timespec times[2] = {{static_cast<time_t>(version.mtime), 0}, {static_cast<time_t>(version.mtime), 0}};
    futimens(fd, times);
    return 0;
}

int PrepareMacAttrAt(int appledouble_fd, const std::string& appledouble_path, const HeldFolder& dir,
                     const std::string& name, bool is_folder, const SidecarOwner& owner)
{
    std::unique_ptr<BlackList2> rules(new (std::nothrow) BlackList2());
    if (!rules) {
        RestoreSyslog(__LINE__, "PrepareMacAttr: Failed to create blacklist\n");
        return -1;
    }
    int converted = Mac2QovaEAConvertAt(appledouble_fd, appledouble_path, dir, name, is_folder, &owner, rules->Lock());
    rules->Unlock();
    if (converted < 0) {
        RestoreSyslog(__LINE__, "PrepareMacAttr: Failed to Mac2QovaEAConvert.\n");
        return -1;
    }
    return 0;
}

int PrepareDirNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t version_id, const HeldFolder& dir,
                   const std::string& name, int flags)
{
    const std::string path = dir.path + "/" + name;
    db::Version version;
    if (!FindNodeVersion("PrepareDirNode", true, view, node_id, version_id, path, version))
        return -1;
    // Made in the held folder, never through a link; a folder of the name
    // (made earlier by this restore) is reused.
    const ScopedFd folder(OpenOrMakeFolderAt(dir.fd, name, 0700));
    if (folder.get() < 0) {
        RestoreSyslog(__LINE__, "CreateDirecotry: fail to create '%s'. %s\n", path.c_str(), strerror(errno));
        RestoreSyslog(__LINE__, "PrepareDirNode: CreateDirecotry failed (%s)\n", path.c_str());
        return -1;
    }
    if (WantsMacMetadata(flags, version)) {
        std::string key;
        if (!CipherKeyOfView("PrepareDirNode", view, key))
            return -1;
        RestoreMacMetadata("PrepareDirNode", version, dir, name, true, key);
    }
    if (ApplyPrivilege(folder.get(), path, version) != 0) {
        RestoreSyslog(__LINE__, "PrepareDirNode: Failed to ApplyPrivilege '%s'\n", path.c_str());
        return -1;
    }
    return 0;
}

int PrepareFileNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t version_id, const HeldFolder& dir,
                    const std::string& name, int flags)
{
    const std::string path = dir.path + "/" + name;
    db::Version version;
    if (!FindNodeVersion("PrepareFileNode", false, view, node_id, version_id, path, version))
        return -1;
    std::string key;
    if (!CipherKeyOfView("PrepareFileNode", view, key))
        return -1;
    std::string base;
    std::vector<std::string> deltas;
    {
        db::FileDBInterface files;
        if (db::Manager::GetFileDB(version.file_uuid, files, false, "") < 0) {
            RestoreSyslog(__LINE__, "Failed to open file db with uuid %s\n", version.file_uuid.c_str());
            return -1;
        }
        int found = files.GetPatchFiles(version.file_id, base, deltas);
        files.Return();
        if (found < 0) {
            RestoreSyslog(__LINE__, "PrepareFileNode: GetPatchFiles failed. (%d)\n", found);
            return -1;
        }
    }
    std::string rebuilt;
    if (PatchFile(base, deltas, key, dir, rebuilt) < 0) {
        RestoreSyslog(__LINE__, "PrepareFileNode: PatchFile failed.\n");
        return -1;
    }
    // Both names lie in the held folder, which only root can enter.
    if (renameat(dir.fd, rebuilt.c_str(), dir.fd, name.c_str()) != 0) {
        RestoreSyslog(__LINE__, "PrepareFileNode: rename from %s/%s to %s failed. (%s)\n", dir.path.c_str(),
                      rebuilt.c_str(), path.c_str(), strerror(errno));
        unlinkat(dir.fd, rebuilt.c_str(), 0);
        return -1;
    }
    const ScopedFd file(openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        RestoreSyslog(__LINE__, "PrepareFileNode: Failed to ApplyPrivilege '%s'\n", path.c_str());
        return -1;
    }
    if (WantsMacMetadata(flags, version))
        RestoreMacMetadata("PrepareFileNode", version, dir, name, false, key);
    if (ApplyPrivilege(file.get(), path, version) != 0) {
        RestoreSyslog(__LINE__, "PrepareFileNode: Failed to ApplyPrivilege '%s'\n", path.c_str());
        return -1;
    }
    return 0;
}
