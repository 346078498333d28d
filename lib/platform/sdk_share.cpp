/*
 * Implements the share handle in two layers. SDKShareImpl fetches a platform record in its
 * constructor, owns it until destruction and answers from it or from further platform queries
 * under the SDK lock. Share holds one implementation, platform or cache, and forwards to it,
 * giving fixed answers while closed. Validity is decided once, in Open, so an implementation that
 * failed to load never gets into a handle.
 */
#include "platform/sdk_share.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/share.h"
#include "foundation/logger.h"
#include "platform/cache_share_impl.h"
#include "platform/sdk_mutex.h"
#include "platform/sdk_paths.h"

#include <cstring>

namespace SDK {
namespace {

const char* const kComponent = "default_component";

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare() clips the range to the text's length, so a text shorter than the prefix is merely
    // unequal and does not throw.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

} // namespace

// ---- platform implementation -------------------------------------------

SDKShareImpl::SDKShareImpl(const std::string& name)
{
    SdkLock lock;
    int result = QOVAShareGet(name.c_str(), &record_);
    if (result < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAShareGet(%s): %d\n", __LINE__,
                    name.c_str(), result);
        // A null record is the sole mark of failure: IsValid tests it, and the other methods check
        // it before using the record.
        record_ = nullptr;
    }
}

SDKShareImpl::~SDKShareImpl()
{
    // Null after a failed fetch, when there is nothing to free.
    if (record_)
        QOVAShareFree(record_);
}

std::string SDKShareImpl::GetName()
{
    return record_ && record_->name ? record_->name : "";
}

std::string SDKShareImpl::GetPath()
{
    return record_ && record_->path ? record_->path : "";
}

std::string SDKShareImpl::GetVolumePath()
{
    // The record holds no volume path, so each call asks the platform again. The free function
    // takes the SDK lock itself, which nests when the caller already holds it.
    return record_ ? SDK::GetVolumePath(GetPath()) : "";
}

std::string SDKShareImpl::GetShareBinPath()
{
    return record_ ? SDK::GetShareBinPath(GetPath()) : "";
}

std::string SDKShareImpl::GetShareVolumePath()
{
    return GetVolumePath();
}

int SDKShareImpl::GetStatus()
{
    return record_ ? static_cast<int>(record_->status) : -1;
}

int SDKShareImpl::GetPermissionType()
{
    if (!record_)
        return -1;
    SdkLock lock;
    int flag = 0;
    VLIBShareIsWinShareGet(record_, &flag);
    return flag ? 5 : 4;
}

bool SDKShareImpl::IsValid()
{
    return record_ != nullptr;
}

bool SDKShareImpl::IsSkipSmbPerm()
{
    SdkLock lock;
    int flag = 0;
    if (record_ && VLIBShareIsSkipSmbPermGet(record_, &flag) < 0)
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get share privilege status\n", __LINE__);
    // The flag starts at 0 and just the value 1 counts as yes, so an invalid record gives false.
    // The recycle bin and encryption queries below follow the same pattern.
    return flag == 1;
}

bool SDKShareImpl::IsRecycleBinEnabled()
{
    SdkLock lock;
    int flag = 0;
    if (record_ && VLIBShareRecycleStatusGet(record_, &flag) < 0)
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get share recycle bin status\n", __LINE__);
    return flag == 1;
}

bool SDKShareImpl::IsRecycleBinAdminOnly()
{
    SdkLock lock;
    int flag = 0;
    if (record_ && VLIBShareRecycleAdminOnlyStatusGet(record_, &flag) < 0)
        Logger::Log(3, kComponent,
                    "[ERROR] sdk-cpp(%d): Failed to get share recycle bin admin only status\n", __LINE__);
    return flag == 1;
}

bool SDKShareImpl::IsEncryptionShare()
{
    SdkLock lock;
    int flag = 0;
    if (record_ && VLIBShareIsEncryptionGet(record_, &flag) < 0)
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get share encryption status\n", __LINE__);
    return flag == 1;
}

bool SDKShareImpl::IsMounted()
{
    // The flag says "encrypted and locked"; any failure leaves it 0, so an
    // unreadable state counts as mounted.
    SdkLock lock;
    int flag = 0;
    if (record_ && VLIBShareIsEncryptedGet(record_, &flag) < 0)
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): Failed to get share mount status\n", __LINE__);
    // Inverted compared with the other flags: an invalid record also gives true here, whereas a
    // closed Share answers false.
    return flag == 0;
}

bool SDKShareImpl::IsNormalStatus()
{
    SdkLock lock;
    // The && keeps the null record from being dereferenced and also turns it into false.
    return record_ && QOVAShareIsNormalStatus(record_->status) == 1;
}

bool SDKShareImpl::IsGluster()
{
    SdkLock lock;
    return record_ && VLIBIsGlusterShare(record_) == 1;
}

bool SDKShareImpl::IsOnESata()
{
    // Only the prefix counts, so "/volumeSATA1/data" matches as well, at any depth.
    return record_ && StartsWith(GetPath(), "/volumeSATA");
}

bool SDKShareImpl::IsOnUsb()
{
    if (!record_)
        return false;
    std::string path = GetPath();
    // Stricter than the eSATA test: the share must itself be the root of its volume. With volume
    // "/volumeUSB1/disk", a share at that path qualifies but one at "/volumeUSB1/disk/docs" does
    // not.
    return path == GetVolumePath() && StartsWith(path, "/volumeUSB");
}

bool SDKShareImpl::IsInternal()
{
    // Internal means none of the four exclusions holds, so an encryption share is not internal
    // even on a built-in volume. An invalid record fails all four tests and therefore gives true.
    return !IsOnUsb() && !IsOnESata() && !IsGluster() && !IsEncryptionShare();
}

int SDKShareImpl::GetUserRight(const std::string& user)
{
    if (!record_)
        return 4;
    SdkLock lock;
    int right = QOVAShareUserRightGet(user.c_str(), record_);
    // Negative codes never reach the caller; they become 4, the same answer as for an invalid
    // record.
    if (right < 0) {
        Logger::Log(3, kComponent, "[ERROR] sdk-cpp(%d): QOVAShareUserRightGet(%s, %s): Error Code %d\n",
                    __LINE__, user.c_str(), GetName().c_str(), VLIBCErrGet());
        return 4;
    }
    return right;
}

int SDKShareImpl::GetDefaultKey(std::string& key)
{
    // IsEncryptionShare gives false when its query fails too, so that case returns 0 and not -1,
    // with `key` untouched.
    if (!record_ || !IsEncryptionShare())
        return 0;
    SdkLock lock;
    char buffer[64];
    memset(buffer, 0, sizeof buffer);
    if (QOVAShareEncDefaultKeyFileRead(record_->name, buffer, sizeof buffer) != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] sdk-cpp(%d): QOVAShareEncDefaultKeyFileRead(%s) failed, Error Code %d. \n",
                    __LINE__, GetName().c_str(), VLIBCErrGet());
        key = "";
        return -1;
    }
    // The length is given explicitly, so the string always has 64 bytes, zero bytes included.
    // Callers must use size() and not treat the key as C text, which would end at the first zero
    // byte.
    key.assign(buffer, sizeof buffer);
    return 1;
}

// ---- the handle ----------------------------------------------------------

Share::Share(const std::string& name, bool use_cache)
{
    Open(name, use_cache);
}

Share::~Share()
{
    Close();
}

int Share::Open(const std::string& name, bool use_cache)
{
    // The old implementation goes first, so a failed Open leaves the handle closed and not on the
    // previous share.
    Close();
    std::unique_ptr<AbtractShareImpl> impl;
    if (use_cache)
        impl = std::make_unique<CacheShareImpl>(name);
    else
        impl = std::make_unique<SDKShareImpl>(name);
    // The new object is still local here; returning destroys it and `impl_` stays empty.
    if (!impl->IsValid())
        return -1;
    impl_ = std::move(impl);
    return 0;
}

void Share::Close()
{
    impl_.reset();
}

std::string Share::GetName() { return impl_ ? impl_->GetName() : ""; }
std::string Share::GetPath() { return impl_ ? impl_->GetPath() : ""; }
std::string Share::GetVolumePath() { return impl_ ? impl_->GetVolumePath() : ""; }
std::string Share::GetShareBinPath() { return impl_ ? impl_->GetShareBinPath() : ""; }
int Share::GetStatus() { return impl_ ? impl_->GetStatus() : -1; }
int Share::GetPermissionType() { return impl_ ? impl_->GetPermissionType() : -1; }
bool Share::IsSkipSmbPerm() { return impl_ && impl_->IsSkipSmbPerm(); }
bool Share::IsRecycleBinEnabled() { return impl_ && impl_->IsRecycleBinEnabled(); }
bool Share::IsRecycleBinAdminOnly() { return impl_ && impl_->IsRecycleBinAdminOnly(); }
bool Share::IsEncryptionShare() { return impl_ && impl_->IsEncryptionShare(); }
bool Share::IsMounted() { return impl_ && impl_->IsMounted(); }
bool Share::IsNormalStatus() { return impl_ && impl_->IsNormalStatus(); }
bool Share::IsGluster() { return impl_ && impl_->IsGluster(); }
bool Share::IsOnESata() { return impl_ && impl_->IsOnESata(); }
bool Share::IsOnUsb() { return impl_ && impl_->IsOnUsb(); }
// Unlike the other yes/no queries, a closed handle answers true, which matches what SDKShareImpl
// gives for an invalid record.
bool Share::IsInternal() { return !impl_ || impl_->IsInternal(); }
int Share::GetUserRight(const std::string& user) { return impl_ ? impl_->GetUserRight(user) : 4; }

int Share::GetDefaultKey(std::string& key)
{
    if (!impl_ || !IsEncryptionShare())
        return 0;
    // Held across the whole implementation call; the locks SDKShareImpl takes inside it nest,
    // because the mutex is recursive.
    SdkLock lock;
    return impl_->GetDefaultKey(key);
}

bool GetShareDefaultKey(const std::string& share_name, std::string& key, bool use_cache)
{
    Share share;
    // The order matters: the key is asked for only once the share is open and known to be
    // encrypted. Comparing with 1 rejects both 0 (no key applies) and -1 (read failed). The local
    // handle closes on return.
    return share.Open(share_name, use_cache) == 0 && share.IsEncryptionShare() &&
           share.GetDefaultKey(key) == 1;
}

} // namespace SDK
