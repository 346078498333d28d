// Where a restored item goes, and the one move that puts it there.
//
// A restore rebuilds its item in a working folder and then moves it to
// dest_dir + "/" + name below the account's synced folder (the watch
// path). Users change the synced folder while the restore runs, so nothing
// here trusts a path checked earlier: the watch path is the caller's held
// descriptor (restore_work_folder.h: OpenWatchFolder), the folders of
// dest_dir are opened from it one at a time without following a link
// (foundation/anchored_folder.h), at Examine and again at MoveIn, and the
// move never replaces what it finds there, except the one regular file the
// caller allowed (AllowReplacingFile). Nothing at the destination is ever
// removed; a clash leaves the item and its sidecars in the working folder.
//
// Folders of dest_dir that are missing on disk (the node's folder was
// removed) are rebuilt in the working folder (PrepareMissingFolders) and
// arrive together with the item in the same move.
//
// Order of use: Examine, AllowReplacingFile (optional),
// PrepareMissingFolders, rebuild the item in the folder it gives, MoveIn.
// Failures go to the system log as "ui-util:<line> <message>".
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/anchored_folder.h"
#include "foundation/fd_io.h"
#include "pkgctl/db/view_db.h"

// MoveIn: something holds the name the item (or a missing folder) needs.
inline constexpr int kDestinationTaken = 1;

class RestoreDestination {
public:
    // Opens dest_dir's folders from the held watch folder down, not
    // following links, and notes which exist and what is at the name.
    // watch.fd must stay open until MoveIn has returned; dest_dir must be
    // watch.path or lie below it by its text. 0 examined. -1 (logged): name is not one valid
    // name (IsValidPathName, no '/'), dest_dir is not below watch_path, a
    // folder on the way is a link or no folder, or a folder cannot be
    // opened.
    int Examine(const HeldFolder& watch, const std::string& dest_dir, const std::string& name);

    // What Examine found at the name (not following a link), or null when
    // nothing was there (or a folder of dest_dir was missing).
    const struct stat* Occupant() const;

    // The names of dest_dir's folders missing on disk at Examine, top first.
    const std::vector<std::string>& MissingFolders() const { return missing_; }

    // Lets MoveIn replace the regular file that Examine found at the name,
    // and only that file (the same one, still a regular file at the move).
    // Without a regular file there, nothing changes.
    void AllowReplacingFile();

    // Rebuilds the missing folders inside the held working folder, nested,
    // top first, by descriptor:
    // each from its stored folder node in the view (PrepareDirNode with
    // `flags`: owner, mode, ACL, times, Mac metadata), or, where the store
    // has none or it cannot be rebuilt, as a folder with the owner, group
    // and mode of the deepest folder that exists. view_dir is dest_dir's
    // path in the view. build becomes the folder to rebuild the item in
    // (work when nothing is missing; else held by this object until it
    // goes). 0, or -1 (logged): the view path does not end in the missing
    // names, or a folder cannot be made.
    int PrepareMissingFolders(db::ViewDBInterface& view, const std::string& view_dir, const HeldFolder& work,
                              int flags, HeldFolder& build);

    // Moves (the missing folders) + "/" + name of the held working folder
    // into place,
    // with its sidecar files: the item itself, or the topmost folder still
    // missing at this moment (folders that appeared meanwhile are entered,
    // without following links). The sidecars follow the moved item (the
    // destination's sidecar folder is made when missing); an old sidecar
    // of the name that the item lacks is dropped; sidecar failures are
    // logged only. 0 moved. kDestinationTaken: something holds the name (a
    // folder appeared, the allowed file was swapped), nothing moved.
    // -1 (logged): a folder on the way is gone or became a link, or a move
    // failed otherwise; nothing moved.
    int MoveIn(const HeldFolder& work);

    // After a successful MoveIn: the path of what it moved (the item, or
    // the topmost folder that was missing).
    const std::string& MovedPath() const { return moved_; }

private:
    struct BuiltFolder {
        ScopedFd folder;
        struct timespec times[2];
    };

    void MoveSidecars(const HeldFolder& from, const HeldFolder& into, const std::string& name) const;

    HeldFolder watch_;
    std::string name_;
    std::vector<std::string> existing_;  // dest_dir's folders found at Examine
    std::vector<std::string> missing_;   // and those that were not
    struct stat deepest_ = {};           // the deepest folder found
    struct stat occupant_ = {};          // what was at the name
    bool occupied_ = false;
    bool replace_file_ = false;
    std::vector<BuiltFolder> built_;
    std::string moved_;
};
