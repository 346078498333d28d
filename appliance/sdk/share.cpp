/*
 * Looks up shares in the appliance description and hands them to C-style callers as records they
 * own. A record is a detached copy: edits to it reach the description only through
 * QOVAShareUpdate, which finds the share by name. The flag getters and the rights check use no
 * more than the record's name and read everything else from the current description. Path lookups
 * work on the share and volume paths in the description, and texts leave through caller-supplied
 * buffers.
 */
#include "appliance/sdk/share.h"

#include "appliance/sdk/buffers.h"
#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/paths.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using appliance::Description;

// Sets the error word only when a description is present but has no such share, or the name is
// null. A null description passes through without a new error. The result is used only while the
// caller still holds its description.
const appliance::Share* FindShare(const Description* d, const char* name)
{
    const appliance::Share* share = d && name ? d->FindShare(name) : nullptr;
    if (d && !share)
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_SHARE);
    return share;
}

// True when `user` is named in the privilege list `list`, by name or
// through a group written "@group".
bool Named(const Description& d, const appliance::User& user, const std::string& list)
{
    // Walks the comma-separated items. For "bob,@staff" pos goes 0, 4, 11 and the loop ends, as 11
    // exceeds the size 10. An empty list gives one empty item, which is skipped. Blanks are not
    // trimmed, so " bob" does not match bob.
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty())
            continue;
        // A group the description does not know is passed over, and the search goes on with the
        // next item.
        if (item[0] == '@') {
            const appliance::Group* group = d.FindGroup(item.substr(1));
            if (group && d.IsMember(user, *group))
                return true;
        } else if (item == user.name) {
            return true;
        }
    }
    return false;
}

// One live status flag of the share the record names.
int StatusFlag(const char* function, const QOVASHARE* record, int* flag,
               bool (*test)(uint32_t status))
{
    if (appliance::InjectedFailure(function))
        return -1;
    if (!record || !record->name || !flag) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The record's own status word is ignored, so a bit changed by VLIBShareIsSkipSmbPermSet does
    // not show here until QOVAShareUpdate has written it back.
    auto d = appliance::CurrentDescription();
    const appliance::Share* share = FindShare(d.get(), record->name);
    if (!share)
        return -1;
    *flag = test(share->status) ? 1 : 0;
    return 0;
}

} // namespace

int QOVAShareGet(const char* name, QOVASHARE** out)
{
    if (appliance::InjectedFailure("QOVAShareGet"))
        return -1;
    if (!out) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *out = nullptr;
    // From here on a failure leaves the caller with a null record, since *out has just been
    // cleared.
    auto d = appliance::CurrentDescription();
    const appliance::Share* share = FindShare(d.get(), name);
    if (!share)
        return -1;
    // Zeroed memory matters: if a later copy fails, QOVAShareFree sees null for the texts not yet
    // filled in.
    auto* record = static_cast<QOVASHARE*>(calloc(1, sizeof(QOVASHARE)));
    bool ok = record != nullptr;
    if (ok) {
        record->status = share->status;
        // The chain stops at the first failed copy. Each text is a separate allocation owned by
        // the record.
        ok = (record->name = appliance::Duplicate(share->name)) &&
             (record->comment = appliance::Duplicate(share->comment)) &&
             (record->path = appliance::Duplicate(share->path)) &&
             (record->rw_list = appliance::Duplicate(share->rw)) &&
             (record->na_list = appliance::Duplicate(share->na)) &&
             (record->ro_list = appliance::Duplicate(share->ro));
    }
    if (!ok) {
        // Handles both a half-filled record and a null one from a failed calloc.
        QOVAShareFree(record);
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *out = record;
    return 0;
}

void QOVAShareFree(QOVASHARE* share)
{
    if (!share)
        return;
    // A caller that replaces a text in the record must free the old one and supply memory that
    // free accepts.
    free(share->name);
    free(share->comment);
    free(share->path);
    free(share->rw_list);
    free(share->na_list);
    free(share->ro_list);
    free(share);
}

int QOVAShareUpdate(const QOVASHARE* record)
{
    if (appliance::InjectedFailure("QOVAShareUpdate"))
        return -1;
    if (!record || !record->name) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto current = appliance::CurrentDescription();
    if (!current || !FindShare(current.get(), record->name))
        return -1;
    // The edit is made on a copy, so a failed Save leaves the description held in current as it
    // was.
    Description changed = *current;
    for (appliance::Share& share : changed.shares) {
        if (share.name != record->name)
            continue;
        // A null list is stored as an empty one, which clears it. Comment and path are not written
        // back, so changes to them in the record are lost.
        share.rw = record->rw_list ? record->rw_list : "";
        share.na = record->na_list ? record->na_list : "";
        share.ro = record->ro_list ? record->ro_list : "";
        share.status = record->status;
    }
    if (changed.Save() != 0) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return -1;
    }
    return 0;
}

int QOVAShareEnum(PVLIBSZLIST* list, int)
{
    auto d = appliance::DescriptionFor("QOVAShareEnum");
    if (!d)
        return -1;
    // The names are gathered first, then handed over in one call that replaces the list's items.
    std::vector<std::string> names;
    for (const appliance::Share& share : d->shares)
        names.push_back(share.name);
    return appliance::ReplaceItems(list, names);
}

int QOVAShareIsNormalStatus(uint32_t status)
{
    // Only the low four bits count: 0x1800 is still normal, 0x2 is not.
    return (status & 0xF) == 0 ? 1 : 0;
}

int ShareStatusGet(int status, char* buffer, int size)
{
    if (appliance::InjectedFailure("ShareStatusGet"))
        return -1;
    const char* text = "other";
    // The sign is tested before masking, because a negative word can have matching low bits: -14 &
    // 0xF is 2 and would read as "encrypted".
    if (status >= 0) {
        // Higher bits are dropped, so 0x1003 gives "locked". The locked bit without the encryption
        // bit matches no case and stays "other".
        switch (status & 0xF) {
        case 0:
            text = "normal";
            break;
        case appliance::kShareEncryption:
            text = "encrypted";
            break;
        case appliance::kShareEncryption | appliance::kShareLocked:
            text = "locked";
            break;
        }
    }
    return appliance::CopyOut(text, buffer, size);
}

int VLIBShareIsWinShareGet(const QOVASHARE* share, int* flag)
{
    return StatusFlag("VLIBShareIsWinShareGet", share, flag,
                      [](uint32_t s) { return (s & appliance::kShareWindowsPerm) != 0; });
}

int VLIBShareIsSkipSmbPermGet(const QOVASHARE* share, int* flag)
{
    return StatusFlag("VLIBShareIsSkipSmbPermGet", share, flag,
                      [](uint32_t s) { return (s & appliance::kShareSkipSmbPerm) != 0; });
}

int VLIBShareRecycleStatusGet(const QOVASHARE* share, int* flag)
{
    return StatusFlag("VLIBShareRecycleStatusGet", share, flag,
                      [](uint32_t s) { return (s & appliance::kShareRecycleBin) != 0; });
}

int VLIBShareRecycleAdminOnlyStatusGet(const QOVASHARE* share, int* flag)
{
    return StatusFlag("VLIBShareRecycleAdminOnlyStatusGet", share, flag,
                      [](uint32_t s) { return (s & appliance::kShareRecycleAdminOnly) != 0; });
}

// Gives 1 for an encryption share whether or not it is locked; VLIBShareIsEncryptedGet is the
// narrower test.
int VLIBShareIsEncryptionGet(const QOVASHARE* share, int* flag)
{
    return StatusFlag("VLIBShareIsEncryptionGet", share, flag,
                      [](uint32_t s) { return (s & appliance::kShareEncryption) != 0; });
}

int VLIBShareIsEncryptedGet(const QOVASHARE* share, int* flag)
{
    return StatusFlag("VLIBShareIsEncryptedGet", share, flag, [](uint32_t s) {
        uint32_t locked = appliance::kShareEncryption | appliance::kShareLocked;
        // Both bits must be set: 0x3 gives 1, while 0x2 or 0x1 alone gives 0. A plain nonzero test
        // would accept any of the three.
        return (s & locked) == locked;
    });
}

// Touches only the caller's record and leaves the other status bits alone.
int VLIBShareIsSkipSmbPermSet(QOVASHARE* share, int flag)
{
    if (appliance::InjectedFailure("VLIBShareIsSkipSmbPermSet"))
        return -1;
    if (!share) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (flag)
        share->status |= appliance::kShareSkipSmbPerm;
    else
        share->status &= ~static_cast<uint32_t>(appliance::kShareSkipSmbPerm);
    return 0;
}

int VLIBIsGlusterShare(const QOVASHARE* share)
{
    if (appliance::InjectedFailure("VLIBIsGlusterShare"))
        return -1;
    if (!share || !share->path) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    if (!d)
        return -1;
    // Works from the record's path, not its name, so the share itself is not looked up. A path on
    // no known volume gives 0, not an error.
    const appliance::Volume* volume = d->VolumeOf(share->path);
    return volume && volume->type == appliance::kGlusterVolume ? 1 : 0;
}

int QOVAShareUserRightGet(const char* user_name, const QOVASHARE* record)
{
    if (appliance::InjectedFailure("QOVAShareUserRightGet"))
        return -1;
    if (!user_name || !record || !record->name) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    const appliance::Share* share = FindShare(d.get(), record->name);
    if (!share)
        return -1;
    const appliance::User* user = d->FindUser(user_name);
    if (!user) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    // The order decides conflicts: no access beats read-write, which beats read-only. If bob is in
    // rw and his group @staff is in na, he gets kRightNone. A user in none of the lists gets the
    // same result.
    if (Named(*d, *user, share->na))
        return appliance::kRightNone;
    if (Named(*d, *user, share->rw))
        return appliance::kRightReadWrite;
    if (Named(*d, *user, share->ro))
        return appliance::kRightReadOnly;
    return appliance::kRightNone;
}

int QOVAShareEncDefaultKeyFileRead(const char* name, char* buffer, int size)
{
    if (appliance::InjectedFailure("QOVAShareEncDefaultKeyFileRead"))
        return -1;
    if (!buffer || size <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    auto d = appliance::CurrentDescription();
    const appliance::Share* share = FindShare(d.get(), name);
    if (!share)
        return -1;
    // A share without encryption and an encryption share without a stored key give the same error.
    if (!(share->status & appliance::kShareEncryption) || share->default_key.empty()) {
        APPLIANCE_FAIL(VLIB_ERR_NO_KEY);
        return -1;
    }
    // The key is copied as raw bytes with no terminator added, so the buffer must not be treated
    // as a C string.
    memcpy(buffer, share->default_key.data(),
           std::min(share->default_key.size(), static_cast<size_t>(size)));
    return 0;
}

int QOVAShareBinPathGet(const char* path, char* buffer, int size)
{
    auto d = appliance::DescriptionFor("QOVAShareBinPathGet");
    if (!d)
        return -1;
    // A null path is reported like a path that lies on no volume.
    const appliance::Volume* volume = path ? d->VolumeOf(path) : nullptr;
    if (!volume) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_VOLUME);
        return -1;
    }
    // A volume without a share-bin folder of its own falls back to the volume's path.
    return appliance::CopyOut(volume->share_bin.empty() ? volume->path : volume->share_bin,
                              buffer, size);
}

int QOVAShareNamePathGet(const char* path, char* name, int name_size, char* share_path,
                         int path_size)
{
    auto d = appliance::DescriptionFor("QOVAShareNamePathGet");
    if (!d)
        return -1;
    // Shares may nest, so the longest matching path wins: for "/v1/a/b/c", a share at "/v1/a/b" (7
    // characters) beats one at "/v1/a" (5). On equal length the first stays. A null path matches
    // nothing and ends in VLIB_ERR_NO_SUCH_SHARE.
    const appliance::Share* best = nullptr;
    for (const appliance::Share& share : d->shares)
        if (path && appliance::PathHolds(share.path, path) &&
            (!best || share.path.size() > best->path.size()))
            best = &share;
    if (!best) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_SHARE);
        return -1;
    }
    // The name is written first, so if the path copy then fails, the name buffer has already been
    // changed; callers should use neither output after -1.
    if (appliance::CopyOut(best->name, name, name_size) < 0)
        return -1;
    return appliance::CopyOut(best->path, share_path, path_size);
}

int VLIBShareEncryptPathGet(const char* path, char* buffer, int size)
{
    auto d = appliance::DescriptionFor("VLIBShareEncryptPathGet");
    if (!d)
        return -1;
    // The path must equal the share's path exactly; a folder inside the share or a trailing '/'
    // does not match. Without a separate data path, the share's own path is returned.
    for (const appliance::Share& share : d->shares)
        if (path && share.path == path && (share.status & appliance::kShareEncryption))
            return appliance::CopyOut(share.enc_path.empty() ? share.path : share.enc_path,
                                      buffer, size);
    APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_SHARE);
    return -1;
}
