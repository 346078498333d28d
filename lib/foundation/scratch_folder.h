// Scratch folders of requests, and the sweep of those whose request is gone.
//
// adminapi runs one process per request; a request killed before its end
// (a client that gave up, an administrator's kill) cannot remove the
// folder it built its answer in. So every such folder names its owner:
//
//   "Tarnwell.<pid>.<start>.<8 random characters>"
//
// where <start> is the owner's start time in clock ticks after boot (field
// 22 of /proc/<pid>/stat), so a pid the kernel has handed out again is not
// taken for the owner. A later request sweeps the folders whose owner has
// ended. Everything works on descriptors of the parent folder: no link is
// followed, and nothing is removed that does not carry the name pattern,
// is not a folder, or is not owned by the effective user (the folders this
// program makes; a folder a user planted under that name stays).
#pragma once

#include <sys/types.h>

#include <string>

#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"

// The process a scratch folder belongs to.
struct ScratchOwner {
    pid_t pid = 0;
    unsigned long long start_ticks = 0;
};

// The calling process as an owner. false when /proc cannot tell.
bool ThisScratchOwner(ScratchOwner& owner);

// Whether owner's process still runs: a process with that pid, started at
// that tick, that is not a zombie. false when /proc cannot tell.
bool ScratchOwnerRuns(const ScratchOwner& owner);

// The owner a scratch folder's name records; false for any other name.
bool ParseScratchFolderName(const std::string& name, ScratchOwner& owner);

// Makes a new scratch folder of the calling process in dir_fd (mkdirat,
// a name that was not there) and holds it: opened at once without
// following a link, given mode 0700 by fchmod, and kept only when fstat
// shows a folder of the effective user with exactly that mode, so no one
// else can enter it. The descriptor (read-only, O_DIRECTORY,
// close-on-exec) with `name` set to its name in dir_fd, or -1 with errno
// (EPERM when what was opened is not that folder), `name` untouched.
int MakeScratchFolderAt(int dir_fd, std::string& name);

// A request's scratch folder, held open from its making to its removal.
// Everything a request builds goes below fd(); path() is for messages and
// for readers that may take a path through folders only root can change.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder() = default;  // closes; removing is Remove's
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // MakeScratchFolderAt in parent_fd (held by a duplicate until Remove),
    // whose path is parent_path. 0, or -1 with errno (nothing held).
    int Make(int parent_fd, const std::string& parent_path);
    bool IsHeld() const { return folder_.get() >= 0; }
    int fd() const { return folder_.get(); }
    const std::string& path() const { return path_; }
    HeldFolder held() const { return {folder_.get(), path_}; }

    // Removes the folder and everything in it, by descriptor (FSRemoveAt on
    // the held parent), only while its name still holds the folder made
    // here; then lets go of it. 0 (also when nothing is held), -1 when the
    // name holds something else (left alone) or removal failed.
    int Remove();

private:
    ScopedFd parent_{-1};
    ScopedFd folder_{-1};
    std::string name_;
    std::string path_;
};

// Removes from dir_fd each scratch folder whose owner has ended (FSRemoveAt:
// links inside are removed, never followed). Entries of other names, links
// and non-folders of the pattern, folders of another owner uid and folders
// of running processes stay; without a readable /proc nothing is removed.
// The number removed; a folder that cannot be
// removed wholly is passed over (what could go is gone).
int SweepDeadScratchFoldersAt(int dir_fd);
