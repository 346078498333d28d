// Where a restored item goes, and the one move that puts it there.
//
// A restore rebuilds its item in a working folder and then moves it to
// dest_dir + "/" + name below the account's synced folder (the watch
// path). Users change the synced folder while the restore runs, so the
// destination is held from its examination to the move: Examine opens
// dest_dir's folders from the caller's held watch folder
// (restore_work_folder.h: OpenWatchFolder) one at a time without following
// a link (foundation/anchored_folder.h) and keeps each open with its device
// and inode. The caller judges access after Examine and confirms with
// StillInPlace that the names still hold those folders; MoveIn moves into
// the held deepest folder, and only when every name on the way still
// holds the very folder Examine opened. The move never replaces what it
// finds, except the one regular file the caller allowed
// (AllowReplacingFile). Nothing at the destination is ever removed; a
// clash leaves the item and its sidecars in the working folder.
//
// Folders of dest_dir that are missing on disk (the node's folder was
// removed) are rebuilt in the working folder (PrepareMissingFolders) and
// arrive together with the item in the same move. A folder that was
// missing at Examine and exists at the move is someone else's: the
// restore is refused, never moved into it.
//
// Sidecars that the move makes at the destination (the sidecar folder)
// belong to the moved item's owner and group (mac_sidecars.h:
// SidecarOwner), never to root.
//
// Order of use: Examine, the caller's access check, StillInPlace,
// AllowReplacingFile (optional), PrepareMissingFolders, rebuild the item
// in the folder it gives, MoveIn. Failures go to the system log as
// "ui-util:<line> <message>".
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
    // following links, holds each that exists (descriptor, device and
    // inode) and notes what is at the name. watch.fd must stay open until
    // MoveIn has returned; dest_dir must be watch.path or lie below it by
    // its text. 0 examined. -1 (logged): name is not one valid name
    // (IsValidPathName, no '/'), dest_dir is not below watch_path, a
    // folder on the way is a link or no folder, a folder cannot be opened,
    // or its entries cannot be watched (inotify).
    int Examine(const HeldFolder& watch, const std::string& dest_dir, const std::string& name);

    // Whether, since Examine, no name on the way (each folder of dest_dir
    // that exists, the first missing one, or the item's name) was renamed,
    // made or removed in its folder (watched by inotify on the held
    // folders, so a folder swapped in and back again is seen too), and
    // each name from the watch folder down still holds the folder Examine
    // opened there (fstatat without following a link: same device and
    // inode), and the first missing folder's name is still free. So what a
    // check by path judged between Examine and this call was the held
    // folders. false (logged) otherwise.
    bool StillInPlace();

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
    // into the deepest held folder, with its sidecar files: the item
    // itself, or the topmost missing folder with everything below it. The
    // sidecars follow the moved item (the destination's sidecar folder is
    // made when missing, the item's owner's); an old sidecar of the name
    // that the item lacks is dropped; sidecar failures are logged only.
    // 0 moved. kDestinationTaken (logged), nothing moved: a name on the
    // way holds another folder than the one held, something holds the
    // name the move needs (a folder that was missing appeared, the allowed
    // file was swapped). -1 (logged), nothing moved: a name on the way is
    // gone or no longer a folder (a link), or a move failed otherwise.
    int MoveIn(const HeldFolder& work);

    // After a successful MoveIn: the path of what it moved (the item, or
    // the topmost folder that was missing).
    const std::string& MovedPath() const { return moved_; }

private:
    struct BuiltFolder {
        ScopedFd folder;
        struct timespec times[2];
    };
    // One folder of dest_dir found at Examine, held open.
    struct HeldStep {
        std::string name;
        ScopedFd folder;
        struct stat st;
    };

    int DeepestFd() const { return held_.empty() ? watch_.fd : held_.back().folder.get(); }
    // StillInPlace as a result: 0; -1 (a name on the way is gone, a link or
    // no folder); kDestinationTaken (another folder there, or the missing
    // one appeared). Logged.
    int HeldState() const;
    // Watches the folders on the way for changes of their names on the
    // way. 0, or -1 with errno.
    int WatchTheWay();
    // Whether a watched change named a name on the way (or the watch lost
    // track: overflow, a folder removed). Sticky once true.
    bool ChangedOnTheWay();
    std::string HeldPath() const;
    void MoveSidecars(const HeldFolder& from, const HeldFolder& into, const std::string& name,
                      const struct stat& item) const;

    HeldFolder watch_;
    std::string name_;
    std::vector<HeldStep> held_;         // dest_dir's folders found at Examine, top first
    std::vector<std::string> missing_;   // and those that were not
    struct stat deepest_ = {};           // the deepest folder found
    struct stat occupant_ = {};          // what was at the name
    bool occupied_ = false;
    bool replace_file_ = false;
    std::vector<BuiltFolder> built_;
    // Renames, creations and removals in the held folders (inotify), and
    // per watch the name on the way in that folder.
    ScopedFd changes_{-1};
    struct WatchedName {
        int wd;
        std::string name;
    };
    std::vector<WatchedName> watched_;
    bool changed_ = false;
    std::string moved_;
};
