// The volume change of "config_set".
#include "adminapi/database_volume.h"

#include "adminapi/batch_progress.h"
#include "adminapi/handler_log.h"
#include "adminapi/tarnwell_handler.h"
#include "appliance/sdk/file_system.h"
#include "appliance/sdk/fs_kind.h"
#include "appliance/sdk/process.h"
#include "appliance/sdk/share_state.h"
#include "foundation/dir_walk.h"
#include "pkgctl/package_paths.h"

namespace {

// The only kind of volume the package data may move to.
constexpr int kInternalVolumeType = 1;

// Whether `path` is exactly a mount point the platform lists. The program
// gets only such a volume, never a path the request made up.
bool IsListedVolume(const std::string& path)
{
    Json::Value volumes;
    if (path.empty() || !Volume::VolumeListGet(volumes, false))
        return false;
    for (const Json::Value& volume : volumes["volume_list"]) {
        const Json::Value& mount_point = volume["mount_point"];
        if (mount_point.isString() && mount_point.asString() == path)
            return true;
    }
    return false;
}

// The bytes the move carries: the package data folder on `current`
// without the repositories and deltas. false when the walk fails.
bool MeasurePackageData(const std::string& current, uint64_t& bytes)
{
    FolderSizeCounter counter;
    counter.root = (current + "/@tarnwell").c_str();
    for (const char* skipped : {"/@sync/repo", "/@sync/delta", "/@sync/node_delta"})
        counter.AddExceptionPath(skipped);
    if (counter.Traverse(0) != 0)
        return false;
    bytes = counter.total;
    return true;
}

// The volume checks; false with "errinfo" set.
bool CheckTargetVolume(const std::string& requested, Json::Value& result)
{
    QOVA_MOUNT_VOL_INFO facts{};
    if (!IsListedVolume(requested) || QOVAMountVolInfoGet(requested.c_str(), &facts) != 0 || !facts.mounted) {
        HandlerSyslog(__LINE__, "Invalid volume path: %s\n", requested.c_str());
        TarnwellHandler::SetError(result, "warning", "error_volume_not_found");
        return false;
    }
    if (facts.type != kInternalVolumeType) {
        HandlerSyslog(__LINE__, "Invalid volume type: %s\n", requested.c_str());
        TarnwellHandler::SetError(result, "warning", "invalid_repo_path");
        return false;
    }
    if (!facts.writable) {
        HandlerSyslog(__LINE__, "Volume is readonly: %s\n", requested.c_str());
        TarnwellHandler::SetError(result, "warning", "error_volume_readonly");
        return false;
    }
    return true;
}

// The error key of a batch at work, nullptr when none stops the change.
// Its published status tells which kind it is; a live batch whose status
// is not (yet) published is known by its run lock, as "batch_all_action"
// knows it.
const char* BatchRefusal()
{
    const BatchLock lock;
    std::string status;
    int done = 0;
    int total = 0;
    if (!lock.Locked()) {
        HandlerSyslog(__LINE__, "open fail");
        return "err_sys";
    }
    if (ReadBatchStatusLocked(status, done, total) == 0) {
        if (status.rfind("enabling", 0) == 0)
            return "err_enable_all";
        if (status.rfind("disabling", 0) == 0)
            return "err_disable_all";
        return nullptr;
    }
    if (BatchRunLock run; !run.Held())
        return "err_batch_running";
    return nullptr;
}

}  // namespace

bool HasRoomForPackageData(const std::string& current, const std::string& requested)
{
    uint64_t needed = 0;
    if (!MeasurePackageData(current, needed)) {
        HandlerSyslog(__LINE__, "traverse accumulate size fail");
        return false;
    }
    QOVA_MOUNT_VOL_INFO facts{};
    if (QOVAMountVolInfoGet(requested.c_str(), &facts) != 0) {
        HandlerSyslog(__LINE__, "Cannot get vol info of %s", requested.c_str());
        return false;
    }
    return needed < facts.free_bytes;
}

void StartDatabaseVolumeChange(const std::string& current, const std::string& requested, Json::Value& result,
                               std::vector<db::Log>& audit)
{
    if (VLIBCIsPocketbay()) {
        HandlerSyslog(__LINE__, "Change db volume in Pocketbay is not allowed");
        TarnwellHandler::SetError(result, "warning", "invalid_repo_path");
        return;
    }
    // A batch works on the stores that would move.
    if (const char* refusal = BatchRefusal()) {
        TarnwellHandler::SetError(result, "warning", refusal);
        return;
    }
    if (!CheckTargetVolume(requested, result))
        return;
    if (!HasRoomForPackageData(current, requested)) {
        HandlerSyslog(__LINE__, "%s has no enough space", requested.c_str());
        TarnwellHandler::SetErrorLine(result, "warning", "not_enough_space", 2486);
        return;
    }
    if (VLIBCBackgroundExec(VolumeChangeProgramPath().c_str(), current.c_str(), requested.c_str(), nullptr,
                            nullptr) != 0) {
        HandlerSyslog(__LINE__, "Failed to exec PELQVolChange");
        TarnwellHandler::SetErrorLine(result, "warning", "err_sys", 2492);
        return;
    }
    db::Log record;
    record.type = 8;
    record.p_args = {current, requested};
    audit.push_back(record);
    TarnwellHandler::SetError(result, "warning", "error_repomove");
}
