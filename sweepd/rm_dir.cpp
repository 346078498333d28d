/*
 * Works off the six kinds of work list in a fixed order: each step lists a kind's folder, parses
 * one file at a time into records, and carries them out on the view, file or log stores or on
 * repository objects. Node and file operations report back as 0 or -1, and the function that walks
 * the folder turns this into removing or keeping the work file. That unlink is the only mark of
 * progress, so a file that stays is run again from its first record. Repository objects are
 * unlinked directly, once the stores have turned the uuid into a folder.
 */
#include "sweepd/rm_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "foundation/logger.h"
#include "pkgctl/db/errors.h"
#include "pkgctl/db/layout.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"

namespace {

constexpr int kRotateLogType = 16;

// The logged number is this helper's own line, the same for each caller, so only the path tells
// which kind of list failed.
void LogFileFailed(const std::string& path)
{
    Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): Process RM file %s failed\n", __LINE__,
                path.c_str());
}

// The activity-log entry of one rotated node; its result is not checked.
void LogRotation(uint64_t view_id, const db::Node& node)
{
    db::Log entry;
    entry.type = kRotateLogType;
    entry.view_id = view_id;
    // The owner's name and type are filled in only when the lookup returns exactly 1. Otherwise
    // the share fields keep their defaults and the entry is still written.
    UserInfo owner;
    if (UserManager::GetUserByDefaultView(view_id, owner) == 1) {
        entry.share_name = owner.name;
        entry.share_type = owner.user_type;
    }
    // Readers find the arguments by position: the path is the first text, the node id and the
    // directory flag are the first two parameters. File 11 at /r.txt gives {"/r.txt"} and {"11",
    // "0"}.
    entry.s_args.push_back(node.path);
    entry.p_args.push_back(std::to_string(node.id));
    entry.p_args.push_back((node.flags & db::kNodeDirectory) ? "1" : "0");
    db::LogManager::InsertLog(entry);
}

// Runs `process` on the records of every work file of one uuid kind.
template <typename Process>
void ProcessUuidFiles(const std::string& folder, Process process, bool unlink_on_failure)
{
    // All paths are gathered before the first unlink, so the folder is not changed while it is
    // being read. A folder that cannot be opened leaves the list empty.
    std::vector<std::string> files;
    ListRegularFiles(folder, files);
    for (const std::string& path : files) {
        std::vector<UuidRecord> records;
        if (ReadUuidRecords(path, records) < 0)
            continue;  // kept for the next pass
        // A file that vanished after the listing reads as 0 with no records. Processing an empty
        // list succeeds, and the unlink then finds nothing to remove.
        if (process(records) == 0) {
            unlink(path.c_str());
        } else if (unlink_on_failure) {
            // Processing stops at the first failure, so the records behind it go too: with five
            // records and a failure at the second, the last three are never tried.
            Logger::Log(3, "default_component",
                        "[ERROR] sweepd-util(%d): Process RM file %s failed. This will remain garbage in repo "
                        "and file_table\n",
                        __LINE__, path.c_str());
            unlink(path.c_str());
        } else {
            LogFileFailed(path);
        }
    }
}

}  // namespace

// No step looks at how the one before it ended, so a list kept for one kind does not hold back the
// others.
void ProcessRmDir(const std::string& rm_folder)
{
    ProcessRotateNode(rm_folder);
    ProcessRotateBase(rm_folder);
    ProcessDerefFile(rm_folder);
    CleanRepoObjects(rm_folder, "file");
    CleanRepoObjects(rm_folder, "delta");
    CleanRepoObjects(rm_folder, "node_delta");
}

// Has its own loop because these records carry three fields, but follows the same rule as
// ProcessUuidFiles with unlink_on_failure off.
void ProcessRotateNode(const std::string& rm_folder)
{
    std::vector<std::string> files;
    ListRegularFiles(rm_folder + "/rotate_node", files);
    for (const std::string& path : files) {
        std::vector<RotateNodeRecord> records;
        if (ReadNodeRecords(path, records) < 0)
            continue;
        if (RotateNodes(records) == 0)
            unlink(path.c_str());
        else
            LogFileFailed(path);
    }
}

int RotateNodes(const std::vector<RotateNodeRecord>& records)
{
    // Once -1, it stays -1: later successes do not reset it. If the first view is busy and the
    // second record is rotated, the whole file stays and the second is rotated again in the next
    // pass.
    int result = 0;
    for (const RotateNodeRecord& r : records) {
        // Passed over without touching the result, so a record for view 0 counts as carried out.
        if (r.view_id == 0)
            continue;
        db::ViewDBInterface view;
        int opened = db::Manager::GetViewDB(r.view_id, view);
        if (opened < 0) {
            Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): Failed to open view db with view_id %llu\n",
                        __LINE__, static_cast<unsigned long long>(r.view_id));
            // A view that does not exist has nothing to rotate; a store that
            // is there but cannot be opened keeps the work file so the
            // record is not lost.
            if (opened != db::kErrNoEntry) {
                Logger::Log(3, "default_component",
                            "[ERROR] sweepd-util(%d): view %llu cannot be opened (%s): kept for the next pass\n",
                            __LINE__, static_cast<unsigned long long>(r.view_id), db::GetErrMsg(opened));
                result = -1;
            }
            continue;
        }
        std::printf("start to rotate node for %llu in view %llu\n", static_cast<unsigned long long>(r.node_id),
                    static_cast<unsigned long long>(r.view_id));
        // Read before the rotation, so the log entry carries the path, id and flags as they stood
        // before it. The query also tells a missing node from a store that cannot answer.
        db::Node node;
        int queried = view.QueryNode(r.node_id, node, 0);
        if (queried < 0) {
            Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): failed to query node %llu in view %llu\n",
                        __LINE__, static_cast<unsigned long long>(r.node_id),
                        static_cast<unsigned long long>(r.view_id));
            // A node that is gone has nothing to rotate; a store that could
            // not answer (busy, I/O) keeps the work file for the next pass.
            if (queried != db::kErrNoEntry)
                result = -1;
            continue;
        }
        // Three outcomes: negative is a failure, 0 is a success that leaves no log entry, and a
        // positive value is a success that gets one.
        int rotated = view.RotateNode(r.node_id, r.flag != 0);
        view.Return();
        if (rotated < 0) {
            Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): failed to rotate node for %llu in view %llu\n",
                        __LINE__, static_cast<unsigned long long>(r.node_id),
                        static_cast<unsigned long long>(r.view_id));
            return -1;
        }
        if (rotated > 0)
            LogRotation(r.view_id, node);
    }
    return result;
}

namespace {

// Picks the store call in ForEachFileRecord, so that both operations share the opening and the
// error handling.
enum class FileOp { kRotateBase, kDereference };

// One file-store operation per record; -1 at the first failure.
int ForEachFileRecord(const std::vector<UuidRecord>& records, FileOp op)
{
    // Records run in file order, so at a failure the earlier ones are already done and the later
    // ones untouched.
    for (const UuidRecord& r : records) {
        const auto id = static_cast<unsigned long long>(r.id);
        db::FileDBInterface files;
        if (db::Manager::GetFileDB(r.uuid, files, false, "") < 0) {
            Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): Failed to open file db with uuid %s\n",
                        __LINE__, r.uuid);
            return -1;
        }
        if (op == FileOp::kRotateBase) {
            std::printf("start to rotate base for %llu in uuid %s\n", id, r.uuid);
            if (files.MarkBaseFileDeleted(r.id) < 0) {
                Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): failed to rotate base for %llu in uuid %s\n",
                            __LINE__, id, r.uuid);
                return -1;
            }
        } else {
            std::printf("start to decrease file reference for %llu in uuid %s\n", id, r.uuid);
            if (files.DereferenceFile(r.id) < 0) {
                Logger::Log(3, "default_component",
                            "[ERROR] sweepd-util(%d): failed to decrease file reference for %llu in uuid %s\n",
                            __LINE__, id, r.uuid);
                return -1;
            }
        }
        files.Return();
    }
    return 0;
}

}  // namespace

int RotateBases(const std::vector<UuidRecord>& records)
{
    return ForEachFileRecord(records, FileOp::kRotateBase);
}

int DereferenceFiles(const std::vector<UuidRecord>& records)
{
    return ForEachFileRecord(records, FileOp::kDereference);
}

void ProcessRotateBase(const std::string& rm_folder)
{
    // With false, a failed list stays, and bases already marked are marked again in the next pass.
    ProcessUuidFiles(rm_folder + "/rotate_base", RotateBases, false);
}

void ProcessDerefFile(const std::string& rm_folder)
{
    // With true, a failed list is removed, so references dropped before the failure are not
    // dropped a second time by a later pass.
    ProcessUuidFiles(rm_folder + "/deref_file", DereferenceFiles, true);
}

void CleanRepoObjects(const std::string& rm_folder, const std::string& kind)
{
    // Only "file" is stored under another name in the repository; "delta" and "node_delta" are
    // used as they are.
    const std::string object_kind = kind == "file" ? "repo" : kind;
    // Repository folders looked up in this pass (a work list usually names
    // one sync folder many times).
    std::map<std::string, std::string> repos;

    std::vector<std::string> files;
    ListRegularFiles(rm_folder + "/" + kind, files);
    for (const std::string& path : files) {
        std::vector<UuidRecord> records;
        if (ReadUuidRecords(path, records) < 0)
            continue;
        // A failing record does not end the file here. The remaining objects are still unlinked,
        // and this flag only decides whether the list stays.
        bool failed = false;
        for (const UuidRecord& r : records) {
            auto known = repos.find(r.uuid);
            if (known == repos.end()) {
                std::string repo;
                // A failed lookup is not remembered in repos, so the next record with the same
                // uuid asks again.
                if (db::Manager::GetRepoPathByUuid(r.uuid, repo) < 0) {
                    Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): GetRepoPathByUuid failed\n",
                                __LINE__);
                    failed = true;
                    continue;
                }
                known = repos.emplace(r.uuid, repo).first;
            }
            // A lookup that succeeds with an empty path leaves nothing to unlink. It is no
            // failure, and no object path is built from an empty folder.
            if (known->second.empty())
                continue;
            const std::string object = db::RepoObjectPath(known->second, object_kind, r.id);
            std::printf("== Unlink %s\n", object.c_str());
            // An object that is already absent counts as done, so a kept list can be repeated
            // after some of its objects were removed.
            if (unlink(object.c_str()) != 0 && errno != ENOENT) {
                Logger::Log(3, "default_component", "[ERROR] sweepd-util(%d): Failed to clean up %s\n", __LINE__,
                            object.c_str());
                failed = true;
            }
        }
        if (!failed)
            unlink(path.c_str());
    }
}
