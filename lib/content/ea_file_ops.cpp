/*
 * Removes, moves and copies items together with their two sidecar files, which are found by path
 * through StreamsOf. Each operation treats the item's own rename as the turning point: before it a
 * failure leaves the item where it was, after it the sidecars follow and the item is not moved
 * back. Several renames cannot be made one atomic step, so a late failure is returned although the
 * item has already changed place. Index notices therefore follow what happened to the item, not
 * the result alone.
 */
#include "content/ea_file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "content/index_notice.h"
#include "foundation/file_ops.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/temp_path.h"
#include "platform/sdk_ea_paths.h"
#include "platform/sdk_paths.h"

namespace {

const char kComponent[] = "nq_file_util_debug";
// Copies that replace a file others read are made as a plain create would.
constexpr mode_t kSharedFileMode = 0666;

struct Streams {
    std::string ea;    // "QovaEAStream"
    std::string fork;  // "QovaResource"
};

Streams StreamsOf(const ustring& item)
{
    return {SDK::GetEAStreamPath(item.c_str(), SDK::kEAStreamName),
            SDK::GetEAStreamPath(item.c_str(), SDK::kResourceStreamName)};
}

bool Exists(const std::string& path)
{
    // An empty path counts as a missing sidecar, so callers need not check what StreamsOf gave
    // them.
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

// Unlinks a sidecar that no longer belongs to anything; missing is fine.
void DropStale(const std::string& path)
{
    if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT)
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): unlink '%s' fail: %s\n", __LINE__, path.c_str(),
                    strerror(errno));
}

// Takes the saved errno of a rename, since logging in between may change errno itself.
// ENAMETOOLONG gets its own code, so a caller can tell a name that does not fit from other
// failures.
int RenameFailure(int err)
{
    return err == ENAMETOOLONG ? -100 : -1;
}

// A copy of src at a new name beside dst; "" when it could not be made
// (logged by the file functions).
std::string StageCopy(const std::string& src, const std::string& dst)
{
    ustring staged;
    // The copy is made in dst's own folder because rename cannot cross file systems, and the
    // caller puts it in place by a rename.
    if (FSCopyToTempFile(src.c_str(), DirName(dst).c_str(), staged, kSharedFileMode) != 0)
        return "";
    // Replacing a file keeps its owner and mode, as copying over it did.
    struct stat old;
    // Without an existing dst the copy keeps the mode it was created with. For sidecars, dst is
    // the old sidecar, so its owner and mode are kept too.
    if (stat(dst.c_str(), &old) == 0) {
        (void)!chown(staged.c_str(), old.st_uid, old.st_gid);
        // The mode is set after the owner because chown may clear the set-user-ID and set-group-ID
        // bits. The mask drops the file type: 0100640 becomes 0640.
        chmod(staged.c_str(), old.st_mode & 07777);
    }
    return staged.c_str();
}

}  // namespace

int RemoveEA(const ustring& path)
{
    const Streams streams = StreamsOf(path);
    unlink(streams.ea.c_str());
    if (unlink(streams.fork.c_str()) != 0 && errno != ENOENT)
        return -1;
    return 0;
}

int FSRemoveWithEA(const ustring& path)
{
    Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): FSRemoveWithEA: remove %s\n", __LINE__, path.c_str());
    const std::string holding = SDK::GetShareBinPath(path.c_str()) + "/@tmp";
    ustring moved;
    if (FSCreateTempPath(holding, moved) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSRemoveWithEA: FSCreateTempPath failed.\n", __LINE__);
        return -1;
    }
    // One rename takes a whole tree out of its place, so the slow deletion below works on a name
    // outside the item's folder.
    if (rename(path.c_str(), moved.c_str()) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSRemoveWithEA: rename from %s to %s failed. %s\n",
                    __LINE__, path.c_str(), moved.c_str(), strerror(errno));
        return -1;
    }
    // Only now that the item is gone do its sidecars go.
    RemoveEA(path);
    int result = 0;
    // A failure here does not return early: path is already gone, so the index must still be told.
    if (FSRemove(moved) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSRemoveWithEA: FSRemove failed (%s).", __LINE__,
                    moved.c_str());
        result = -1;
    }
    NotifyIndexDeleteTree(path.c_str());
    return result;
}

int FSRenameWithEA(const ustring& src, const ustring& dst, bool notify)
{
    const Streams from = StreamsOf(src);
    const Streams to = StreamsOf(dst);
    // Presence is recorded before the move and decides for each stream below whether it is renamed
    // or dst's old one is dropped.
    const bool has_ea = Exists(from.ea);
    const bool has_fork = Exists(from.fork);
    if (has_ea || has_fork) {
        // The folder must exist before a sidecar can be renamed into it. A failure is only logged
        // here; if the folder is really missing, the sidecar's rename fails later and gives the
        // result.
        const std::string folder = SDK::GetEADirPath(dst.c_str());
        if (folder.empty() || FSMKDir(folder, true) < 0)
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): mkdir ea dir path '%s' fail\n", __LINE__,
                        folder.c_str());
    }
    Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): FSRenameWithEA: rename %s -> %s\n", __LINE__, src.c_str(),
                dst.c_str());
    if (rename(src.c_str(), dst.c_str()) != 0) {
        // Saved before logging, which may overwrite errno; the return value depends on it.
        int err = errno;
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): rename '%s' -> '%s' fail: %s\n", __LINE__, src.c_str(),
                    dst.c_str(), strerror(err));
        return RenameFailure(err);
    }
    if (has_ea)
        Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): ea '%s' is exist\n", __LINE__, from.ea.c_str());
    Logger::Log(6, kComponent, "[INFO] nq-file-util(%d): rename '%s' -> '%s' success\n", __LINE__, src.c_str(),
                dst.c_str());
    // The order matters on failure: if the attributes cannot be moved, the fork is not tried and
    // stays with src's name. If only the fork fails, the attributes are already at dst.
    const struct {
        bool present;
        const std::string& from;
        const std::string& to;
    } streams[] = {{has_ea, from.ea, to.ea}, {has_fork, from.fork, to.fork}};
    for (const auto& stream : streams) {
        if (stream.present && rename(stream.from.c_str(), stream.to.c_str()) != 0) {
            int err = errno;
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): rename from '%s' -> '%s' fail\n", __LINE__,
                        stream.from.c_str(), stream.to.c_str());
            // The item did move: say so, and leave it where it is.
            if (notify) {
                NotifyIndexAdd(dst.c_str());
                NotifyIndexDelete(src.c_str());
            }
            return RenameFailure(err);
        }
        // The fork is announced once the attributes are in place, before their success line.
        if (&stream == &streams[0] && has_fork)
            Logger::Log(7, kComponent, "[DEBUG] nq-file-util(%d): rfork '%s' is exist\n", __LINE__,
                        from.fork.c_str());
        // src had no such stream, so one found at dst belonged to the item just replaced.
        if (!stream.present) {
            DropStale(stream.to);
            continue;
        }
        Logger::Log(6, kComponent, "[INFO] nq-file-util(%d): rename from '%s' -> '%s' success\n", __LINE__,
                    stream.from.c_str(), stream.to.c_str());
    }
    return 0;
}

int FSCopyWithEA(const ustring& src, const ustring& dst)
{
    const Streams from = StreamsOf(src);
    const Streams to = StreamsOf(dst);
    const bool has_ea = Exists(from.ea);
    const bool has_fork = Exists(from.fork);
    Logger::Log(7, kComponent,
                "[DEBUG] nq-file-util(%d): FSCopyWithEA: copy file %s -> %s, copy ea: %d, copy rfork: %d\n", __LINE__,
                src.c_str(), dst.c_str(), has_ea ? 1 : 0, has_fork ? 1 : 0);

    // Stage every piece first; dst is touched only once all are copied.
    std::string staged_item, staged_ea, staged_fork;
    // Once this is false the remaining steps are skipped, and control reaches the cleanup that
    // removes whatever was staged.
    bool copied = true;
    staged_item = StageCopy(src.c_str(), dst.c_str());
    if (staged_item.empty()) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSCopyWithEA: copy file failed (%s -> %s)\n", __LINE__,
                    src.c_str(), dst.c_str());
        copied = false;
    }
    // The sidecar copies are staged inside this folder, so it has to be there first. The result of
    // FSMKDir is not checked: without the folder, staging fails and stops the copy.
    if (copied && (has_ea || has_fork)) {
        const std::string folder = SDK::GetEADirPath(dst.c_str());
        if (!folder.empty())
            FSMKDir(folder, true);
    }
    // Staging runs only when the source has the stream. Otherwise staged_ea stays empty without an
    // error, which the last loop reads as a stream to drop at dst.
    if (copied && has_ea && (staged_ea = StageCopy(from.ea, to.ea)).empty()) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSCopyWithEA: copy ea failed (%s -> %s)\n", __LINE__,
                    from.ea.c_str(), to.ea.c_str());
        copied = false;
    }
    if (copied && has_fork && (staged_fork = StageCopy(from.fork, to.fork)).empty()) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSCopyWithEA: copy rfork failed (%s -> %s)\n", __LINE__,
                    from.fork.c_str(), to.fork.c_str());
        copied = false;
    }
    // The first change to dst itself. The earlier file stays complete until this rename replaces
    // it in one step.
    if (copied && rename(staged_item.c_str(), dst.c_str()) != 0) {
        Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSCopyWithEA: copy file failed (%s -> %s)\n", __LINE__,
                    src.c_str(), dst.c_str());
        copied = false;
    }
    if (!copied) {
        // An empty name means that piece was never staged. The item's copy is still under its
        // staged name here, even when its rename was what failed.
        for (const std::string* staged : {&staged_item, &staged_ea, &staged_fork})
            if (!staged->empty())
                unlink(staged->c_str());
        return -1;
    }
    // The item is in place; its sidecars follow (or old ones go).
    int result = 0;
    const struct {
        const std::string& staged;
        const std::string& to;
    } streams[] = {{staged_ea, to.ea}, {staged_fork, to.fork}};
    for (const auto& stream : streams) {
        // Failed staging has already returned, so an empty name can only mean that the source
        // lacks this stream.
        if (stream.staged.empty()) {
            DropStale(stream.to);
        } else if (rename(stream.staged.c_str(), stream.to.c_str()) != 0) {
            Logger::Log(3, kComponent, "[ERROR] nq-file-util(%d): FSCopyWithEA: copy ea failed (%s -> %s)\n", __LINE__,
                        stream.staged.c_str(), stream.to.c_str());
            unlink(stream.staged.c_str());
            // The loop goes on, so a failure with the attributes does not keep the fork from being
            // put in place.
            result = -1;
        }
    }
    // Sent even when a sidecar failed, because dst already holds the new file.
    NotifyIndexAdd(dst.c_str());
    return result;
}
