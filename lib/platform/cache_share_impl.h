// SDK::CacheShareImpl: the share handle's implementation that answers from
// the cache daemon's share record (fetched once, when it is made) instead
// of asking the platform each time. SDK::Share::Open(name, true) makes it.
//
// Only GetUserRight (the platform, under SDK::sdk_mutex) and GetDefaultKey
// (the cache daemon) ask again. Without a record (unknown share, daemon
// down) it is invalid and answers like a closed handle: "" / -1 / false,
// IsMounted and IsInternal true, GetUserRight 4, GetDefaultKey 0.
#pragma once

#include <string>

#include "platform/sdk_share.h"
#include "platform/share_record.h"

namespace SDK {

class CacheShareImpl : public AbtractShareImpl {
public:
    explicit CacheShareImpl(const std::string& name);
    ~CacheShareImpl() override;

    std::string GetName() override;
    std::string GetPath() override;
    std::string GetVolumePath() override;
    std::string GetShareBinPath() override;
    std::string GetShareVolumePath() override;
    int GetStatus() override;
    int GetPermissionType() override;
    bool IsValid() override;
    bool IsSkipSmbPerm() override;
    bool IsRecycleBinEnabled() override;
    bool IsRecycleBinAdminOnly() override;
    bool IsEncryptionShare() override;
    bool IsMounted() override;
    bool IsNormalStatus() override;
    bool IsGluster() override;
    bool IsOnESata() override;
    bool IsOnUsb() override;
    bool IsInternal() override;
    int GetUserRight(const std::string& user) override;
    // 1 with `key` = the key bytes from the cache daemon; -1 (key
    // untouched) when it cannot give them; 0 unless an encryption share.
    int GetDefaultKey(std::string& key) override;

private:
    bool valid_ = false;
    NXOCache::Share record_;
};

} // namespace SDK
