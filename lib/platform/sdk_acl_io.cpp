// Reading and writing an ACL through the platform.
#include "platform/sdk_acl.h"

#include "appliance/sdk/acl.h"
#include "appliance/sdk/errors.h"
#include "appliance/sdk/file_status.h"
#include "foundation/logger.h"
#include "platform/sdk_mutex.h"

#include <memory>

namespace SDK {
namespace {

const char* const kComponent = "default_component";

// QOVAACLGet: by path, with the platform's inherited entries.
constexpr int kByPath = -1;
constexpr int kGetWithInherited = 2;
// VLIBCFileStat: every part of the extended status.
constexpr int kStatEverything = 0xF;

// A platform list longer than this is broken (a loop), not an ACL.
constexpr size_t kMaxPlatformEntries = 65536;

// The deleter lets each early return in Get and Set free the platform list without a call of its
// own.
struct PlatformAclFree {
    void operator()(QOVA_ACL* acl) const { QOVAACLFree(acl); }
};
using PlatformAcl = std::unique_ptr<QOVA_ACL, PlatformAclFree>;

// The level-0 entries of a platform ACL; false for a broken list.
bool CopyFromPlatform(const QOVA_ACL& acl, std::vector<ACE>& out)
{
    // Counts the nodes of every level, not just those copied, so a list that loops still ends:
    // 65536 nodes pass, and the next one makes the function return false. `out` may then hold part
    // of the list, which Get drops.
    size_t walked = 0;
    for (const QOVA_ACE* e = acl.head; e; e = e->next) {
        if (++walked > kMaxPlatformEntries)
            return false;
        if (e->level == 0)
            out.push_back({e->type, e->id, e->perm, e->inherit, e->is_allow != 0, e->level});
    }
    return true;
}

// Appends the level-0 entries to a platform ACL; false (logged) when the
// platform refuses one.
bool CopyToPlatform(const std::vector<ACE>& entries, QOVA_ACL* acl)
{
    for (const ACE& e : entries) {
        // Get stores level-0 entries only, but a list filled in another way may hold others; they
        // are skipped here, so they never reach the platform.
        if (e.level != 0)
            continue;
        QOVA_ACE* ace = QOVAACLAceAlloc();
        if (!ace) {
            Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAACLAceAlloc(): Error code %d\n",
                        __LINE__, VLIBCErrGet());
            return false;
        }
        ace->type = e.type;
        ace->id = e.id;
        ace->perm = e.perm;
        // The platform field is 16 bits wide, so only the low half is kept: 0x12345 becomes
        // 0x2345.
        ace->inherit = static_cast<uint16_t>(e.inherit & 0xFFFF);
        ace->is_allow = e.is_allow ? 1 : 0;
        ace->level = e.level;
        if (QOVAACLAceAppend(acl, ace) < 0) { // the platform freed the entry
            Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAACLAceAppend(): Error code  %d\n",
                        __LINE__, VLIBCErrGet());
            return false;
        }
    }
    return true;
}

} // namespace

int ACL::Get(const std::string& path)
{
    Clear();
    SdkLock lock;
    QOVA_ACL* raw = nullptr;
    if (QOVAACLGet(path.c_str(), kByPath, kGetWithInherited, &raw) != 0) {
        // An object without an ACL is a success: the caller gets 0 and an ACL left as Clear() set
        // it.
        if (VLIBCErrGet() == VLIB_ERR_NO_ACL)
            return 0;
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAACLGet(%s): Error code %d\n", __LINE__,
                    path.c_str(), VLIBCErrGet());
        return -1;
    }
    // Takes ownership before the next call that can fail. Being declared after `lock`, it is
    // destroyed first, so the list is freed while the SDK lock is still held.
    PlatformAcl platform(raw);
    VLIBCFILESTAT status{};
    if (VLIBCFileStat(path.c_str(), kStatEverything, &status) != 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): VLIBCFileStat(%s): Error code %d\n", __LINE__,
                    path.c_str(), VLIBCErrGet());
        return -1;
    }
    std::vector<ACE> entries;
    if (!CopyFromPlatform(*platform, entries)) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): convert from QOVA_ACL failure\n", __LINE__);
        return -1;
    }
    // The members change only after both platform calls and the copy have succeeded, so an error
    // return leaves the cleared state and never half an ACL. The version comes from the ACL
    // itself, the flags from the file status.
    version_ = platform->version;
    flags_ = status.acl_attributes;
    entries_ = std::move(entries);
    Sort();
    return 0;
}

int ACL::Set(const std::string& path) const
{
    return Set(kByPath, path);
}

int ACL::Set(int fd, const std::string& path) const
{
    // A negative version marks an ACL with nothing to write: the call succeeds without reaching
    // the platform, and what is stored on the path stays as it is.
    if (version_ < 0)
        return 0;
    SdkLock lock;
    PlatformAcl platform(QOVAACLAlloc(0));
    if (!platform) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAACLAlloc(0): Error code %d\n", __LINE__,
                    VLIBCErrGet());
        return -1;
    }
    platform->version = version_;
    // Of the flags, only the kAclInherits bit is handed over, as a yes or no; the other bits in
    // `flags_` are not written here.
    platform->is_inherited = (flags_ & kAclInherits) != 0;
    if (!CopyToPlatform(entries_, platform.get())) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): convert to QOVA_ACL failure\n", __LINE__);
        return -1;
    }
    // The error code is read only after a failed call. VLIB_ERR_NO_ACL counts as success, as in
    // Get, so copying an ACL to a place that has none is not an error.
    if (QOVAACLSet(path.c_str(), fd, platform.get()) != 0 && VLIBCErrGet() != VLIB_ERR_NO_ACL) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAACLSet(%s): Error code %d\n", __LINE__,
                    path.c_str(), VLIBCErrGet());
        return -1;
    }
    return 0;
}

} // namespace SDK
