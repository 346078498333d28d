/*
 * Answers questions about one share from a record copied out of the cache daemon in the
 * constructor, so the plain getters make no further calls and don't see later changes to the
 * share. One flag, set only after a successful fetch, decides whether that record may be read. A
 * user's right is instead asked of the platform on each call, and the encryption key of the
 * daemon, both under the name held in the record.
 */
#include "platform/cache_share_impl.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/share.h"
#include "foundation/logger.h"
#include "platform/nxocache_ipc.h"
#include "platform/sdk_mutex.h"

namespace SDK {
namespace {

const char kComponent[] = "default_component";
// What every failure of a right query answers: no access.
constexpr int kNoRight = 4;

} // namespace

CacheShareImpl::CacheShareImpl(const std::string& name)
{
    int result = NXOCacheIPC::GetInstance().GetShare(name, record_);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get cache share: %s, rc=%d\n", __LINE__,
                    name.c_str(), result);
        return;
    }
    // Reached only when the fetch succeeded. After a failure the flag keeps its false default, and
    // whatever the call left in record_ is not read by the getters.
    valid_ = true;
}

CacheShareImpl::~CacheShareImpl() = default;

std::string CacheShareImpl::GetName() { return valid_ ? record_.GetName() : ""; }
std::string CacheShareImpl::GetPath() { return valid_ ? record_.GetPath() : ""; }
std::string CacheShareImpl::GetVolumePath() { return valid_ ? record_.GetVolumePath() : ""; }
std::string CacheShareImpl::GetShareBinPath() { return valid_ ? record_.GetShareBinPath() : ""; }
std::string CacheShareImpl::GetShareVolumePath() { return GetVolumePath(); }
int CacheShareImpl::GetStatus() { return valid_ ? static_cast<int>(record_.GetStatus()) : -1; }
int CacheShareImpl::GetPermissionType() { return valid_ ? record_.GetPermissionType() : -1; }
bool CacheShareImpl::IsValid() { return valid_; }
bool CacheShareImpl::IsSkipSmbPerm() { return valid_ && record_.IsSkipSmbPerm(); }
bool CacheShareImpl::IsRecycleBinEnabled() { return valid_ && record_.IsRecycleBinEnabled(); }
bool CacheShareImpl::IsRecycleBinAdminOnly() { return valid_ && record_.IsRecycleBinAdminOnly(); }
bool CacheShareImpl::IsEncryptionShare() { return valid_ && record_.IsEncryptionShare(); }
// The test is inverted here and in IsInternal: without a record the answer is true, where the
// other flags answer false.
bool CacheShareImpl::IsMounted() { return !valid_ || record_.IsMounted(); }
bool CacheShareImpl::IsNormalStatus() { return valid_ && record_.IsNormalStatus(); }
bool CacheShareImpl::IsGluster() { return valid_ && record_.IsGluster(); }
bool CacheShareImpl::IsOnESata() { return valid_ && record_.IsOnESata(); }
bool CacheShareImpl::IsOnUsb() { return valid_ && record_.IsOnUsb(); }
bool CacheShareImpl::IsInternal() { return !valid_ || record_.IsInternal(); }

int CacheShareImpl::GetUserRight(const std::string& user)
{
    if (!valid_)
        return kNoRight;
    // Taken after the validity test, so an invalid handle answers without waiting for the lock. It
    // is held to the end because the platform record and the error code are both used below.
    SdkLock lock;
    QOVASHARE* platform_record = nullptr;
    if (QOVAShareGet(record_.GetName().c_str(), &platform_record) < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAShareGet(%s): err=[0x%04X]\n", __LINE__,
                    record_.GetName().c_str(), VLIBCErrGet());
        QOVAShareFree(platform_record);
        return kNoRight;
    }
    // A result of 0 or more is passed on unchanged; a negative one becomes 4, so callers never see
    // a negative right.
    int right = QOVAShareUserRightGet(user.c_str(), platform_record);
    if (right < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAShareUserRightGet(%s, %s): err=[0x%04X]\n", __LINE__,
                    user.c_str(), record_.GetName().c_str(), VLIBCErrGet());
        right = kNoRight;
    }
    // The right is already a plain int, so the platform record can go before the return, after a
    // failed right query too.
    QOVAShareFree(platform_record);
    return right;
}

int CacheShareImpl::GetDefaultKey(std::string& key)
{
    if (!valid_ || !IsEncryptionShare())
        return 0;
    // Any non-negative answer from the daemon becomes 1, which keeps 0 free for the case above,
    // where there is no key to ask for.
    return NXOCacheIPC::GetInstance().GetShareUniqueKey(record_.GetName(), key) < 0 ? -1 : 1;
}

} // namespace SDK
