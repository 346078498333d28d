/*
 * Fills a share's record from given values or from a platform record, and reads an encryption
 * share's key on first request. Load checks the record and finds its volume type, then hands over
 * to Init, which stores the values and derives the volume facts from them. The status bits choose
 * the path those facts come from, and also decide whether GetKey applies. These functions take no
 * SdkLock themselves.
 */
#include "platform/share_record.h"

#include <cstring>

#include "appliance/sdk/errors.h"
#include "appliance/sdk/volume.h"
#include "foundation/logger.h"

namespace NXOCache {
namespace {

const char kComponent[] = "nxocache_debug";

// The platform's longest path, plus its terminator.
constexpr int kPathBuffer = 4095;
// A default key file holds exactly this many bytes.
constexpr int kDefaultKeyBytes = 64;

} // namespace

int Share::Init(const std::string& share_name, const std::string& share_path, uint32_t share_status,
                int volume_type)
{
    name = share_name;
    path = share_path;
    // Must be stored before IsEncryptionShare is asked below, since that reads the member.
    status = share_status;
    type = volume_type;
    volume = VolumeInfo(); // the facts of an earlier path no longer apply

    // A separate variable lets the facts come from the encryption path while path keeps what the
    // caller gave.
    std::string facts_path = path;
    if (IsEncryptionShare()) {
        char buffer[kPathBuffer];
        memset(buffer, 0, sizeof buffer);
        if (VLIBShareEncryptPathGet(path.c_str(), buffer, sizeof buffer) < 0) {
            Logger::Log(3, kComponent, "[ERROR] nxocache(%d): VLIBShareEncryptPathGet(%s) failed, err=[0x%4X]\n",
                        __LINE__, name.c_str(), VLIBCErrGet());
            return -1;
        }
        facts_path = buffer;
    }
    if (volume.Init(facts_path, true) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to initialize share info: %s\n", __LINE__,
                    name.c_str());
        return -1;
    }
    return 0;
}

int Share::Load(const QOVASHARE* record)
{
    // Init takes std::string arguments, and building one from a null pointer is undefined
    // behaviour.
    if (!record || !record->name || !record->path)
        return -1;
    VOLUMEINFO parsed;
    memset(&parsed, 0, sizeof parsed);
    if (VolumePathParseEx(record->path, &parsed) < 0) {
        Logger::Log(3, kComponent, "[ERROR] nxocache(%d): Failed to get type of share: %s", __LINE__,
                    record->name);
        return -1;
    }
    return Init(record->name, record->path, record->status, parsed.type);
}

int Share::GetKey(std::string& out)
{
    if (!IsEncryptionShare())
        return -1;
    // An empty key means it has not been read yet. A failed read leaves it empty, so the next call
    // tries again.
    if (key.empty()) {
        char buffer[kDefaultKeyBytes];
        memset(buffer, 0, sizeof buffer);
        if (QOVAShareEncDefaultKeyFileRead(name.c_str(), buffer, sizeof buffer) != 0) {
            Logger::Log(3, kComponent,
                        "[ERROR] nxocache(%d): QOVAShareEncDefaultKeyFileRead(%s) failed, err=[0x%4X]\n",
                        __LINE__, name.c_str(), VLIBCErrGet());
            return -1;
        }
        // The explicit length keeps all 64 bytes even if some are zero; the buffer has no room for
        // a terminator to stop at.
        key.assign(buffer, sizeof buffer);
    }
    out = key;
    return 0;
}

} // namespace NXOCache
