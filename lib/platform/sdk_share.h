// The share handle: questions about one shared folder, answered either from
// the platform's share record (SDKShareImpl) or from the cache daemon's
// record (CacheShareImpl, cache_share_impl.h).
//
// A handle is closed, or open with exactly one valid implementation. The
// record is read once when the handle opens; only the flag queries, the
// user right and the default key ask the platform again. Closed handles
// answer "" / -1 / false, GetUserRight 4, IsInternal true, GetDefaultKey 0.
#pragma once

#include <memory>
#include <string>

struct QOVASHARE;

namespace SDK {

// The share operations, in their fixed slot order.
class AbtractShareImpl {
public:
    virtual ~AbtractShareImpl() = default;
    virtual std::string GetName() = 0;
    virtual std::string GetPath() = 0;
    virtual std::string GetVolumePath() = 0;
    virtual std::string GetShareBinPath() = 0;
    virtual std::string GetShareVolumePath() = 0;
    virtual int GetStatus() = 0;
    // 5: Windows-style permissions, 4: otherwise, -1: invalid.
    virtual int GetPermissionType() = 0;
    virtual bool IsValid() = 0;
    virtual bool IsSkipSmbPerm() = 0;
    virtual bool IsRecycleBinEnabled() = 0;
    virtual bool IsRecycleBinAdminOnly() = 0;
    virtual bool IsEncryptionShare() = 0;
    virtual bool IsMounted() = 0;
    virtual bool IsNormalStatus() = 0;
    virtual bool IsGluster() = 0;
    virtual bool IsOnESata() = 0;
    virtual bool IsOnUsb() = 0;
    virtual bool IsInternal() = 0;
    // The platform's right code: 1 and 2 give access (2 read-write);
    // 4 is also the answer for every failure.
    virtual int GetUserRight(const std::string& user) = 0;
    // 1 with `key` = the key bytes (64 of them); 0 (key untouched) unless
    // valid and an encryption share; -1 when the key cannot be read (the
    // platform implementation then sets key to "", the cached one leaves
    // it untouched).
    virtual int GetDefaultKey(std::string& key) = 0;
};

// The platform implementation: the record from QOVAShareGet.
class SDKShareImpl : public AbtractShareImpl {
public:
    explicit SDKShareImpl(const std::string& name);
    ~SDKShareImpl() override;
    SDKShareImpl(const SDKShareImpl&) = delete;
    SDKShareImpl& operator=(const SDKShareImpl&) = delete;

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
    int GetDefaultKey(std::string& key) override;

private:
    QOVASHARE* record_ = nullptr;
};

class Share {
public:
    Share() = default;
    Share(const std::string& name, bool use_cache);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Closes a held implementation, then opens `name` from the platform
    // (use_cache false) or the cache daemon (true). 0 / -1 (left closed).
    int Open(const std::string& name, bool use_cache);
    bool IsOpen() const { return impl_ != nullptr; }
    void Close();

    std::string GetName();
    std::string GetPath();
    std::string GetVolumePath();
    std::string GetShareBinPath();
    int GetStatus();
    int GetPermissionType();
    bool IsSkipSmbPerm();
    bool IsRecycleBinEnabled();
    bool IsRecycleBinAdminOnly();
    bool IsEncryptionShare();
    bool IsMounted();
    bool IsNormalStatus();
    bool IsGluster();
    bool IsOnESata();
    bool IsOnUsb();
    bool IsInternal();
    int GetUserRight(const std::string& user);
    // 0 when closed or not an encryption share; else the implementation's
    // answer, under SDK::sdk_mutex.
    int GetDefaultKey(std::string& key);

private:
    std::unique_ptr<AbtractShareImpl> impl_;
};

// The default key of an encryption share: true only when the share opens,
// is an encryption share and its key was read into `key`.
bool GetShareDefaultKey(const std::string& share_name, std::string& key, bool use_cache);

} // namespace SDK
