// The Mac metadata of an item on the appliance: two sidecar files in the
// item's sidecar folder (platform/sdk_ea_paths.h), both AppleDouble files
// (apple_double_converter.h):
//   - the resource sidecar ("QovaResource"): Finder Info and resource fork,
//     no attributes, filler "KESTROVA        ";
//   - the EA-stream sidecar ("QovaEAStream"): the extended attributes with
//     zero Finder Info and no fork.
// The package itself stores a version's Mac metadata as one AppleDouble
// file; these functions move metadata between that form and the sidecars.
// A folder never carries a resource fork: it is dropped on the way either
// side.
//
// Every failure is logged under "worker_debug" ("ad-utility" lines) and
// reported by the result; nothing throws (but std::bad_alloc).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/anchored_folder.h"
#include "foundation/blacklist_rules.h"
#include "foundation/ustring.h"

// Whom a restored item's sidecars belong to: the item's owner and group.
// The sidecar files get the item's read and write bits (SidecarFileMode);
// a sidecar folder made for it gets the same, with search where read is
// given (SidecarFolderMode), so neither is ever wider than the item.
struct SidecarOwner {
    uid_t uid;
    gid_t gid;
    mode_t item_mode;
};
mode_t SidecarFileMode(mode_t item_mode);
mode_t SidecarFolderMode(mode_t item_mode);

// Opens the sidecar folders `folders` below the open folder anchor (top
// first, never through a link), making each that is missing: with an
// owner, as that owner's (SidecarFolderMode, set by descriptor), else
// root's (0777 less the umask); folders that exist are left as they are.
// The descriptor of the last, or -1 with errno.
int OpenOrMakeSidecarFolders(int anchor, const std::vector<std::string>& folders, const SidecarOwner* owner);

// Writes the AppleDouble file at appledouble_path as the two sidecars of
// item (both are written, also for empty metadata; each 82 bytes then).
// Each sidecar is written at a temporary name in the sidecar folder,
// synced and renamed into place, so a failure never leaves a half-written
// sidecar where a good one stood (the resource sidecar may already be the
// new one when the EA-stream sidecar then fails). The sidecar folder is
// made when missing (root's). The item's folder and the AppleDouble file
// are opened by path (for folders no user can change; a restore uses
// Mac2QovaEAConvertAt). `rules` is not consulted (restore hands
// in an empty rule set). 0, or -1 when the AppleDouble file cannot be read
// or a sidecar cannot be written.
int Mac2QovaEAConvert(const ustring& appledouble_path, const ustring& item, blacklist_rules* rules);

// The same from the AppleDouble file open at appledouble_fd (read from its
// start; appledouble_path names it in messages) for the item `name` of the
// held folder dir (is_folder: the item is a folder, its resource fork is
// dropped): the sidecar folder is opened from dir down and made when
// missing (OpenOrMakeSidecarFolders, never through a link), each sidecar
// made exclusively there, given to `owner` (when not null) and renamed
// into place within it; no path is resolved. Without an owner the sidecars
// are root's (0666 less the umask). Results as above.
int Mac2QovaEAConvertAt(int appledouble_fd, const std::string& appledouble_path, const HeldFolder& dir,
                        const std::string& name, bool is_folder, const SidecarOwner* owner,
                        blacklist_rules* rules);

// Writes item's sidecars as one AppleDouble file at appledouble_path (via
// fopen "wb": a failed write leaves a partial file there). 0 also when the
// item has no metadata (missing or empty sidecars): nothing is written
// then. -1 when the item does not exist, a sidecar that exists cannot be
// read, or the file cannot be written.
int QovaEA2MacConvert(const ustring& item, const ustring& appledouble_path);

// Copies source's sidecars that exist to target's (target's sidecar folder
// is made; each copy goes through a temporary name and a rename). 0 (also
// at once for equal paths), or -1 when source does not exist or a copy
// fails (a sidecar copied before stays).
int CopyQovaEA(const ustring& source, const ustring& target);

// Removes both sidecars of item (missing ones are no error). Always 0.
int RemoveQovaEA(const ustring& item);

// 1 when item exists and its sidecars hold any metadata (non-zero Finder
// Info, a resource fork or an attribute); 0 when not, when item is
// missing, or when a sidecar cannot be read.
int HasMacAttribute(const ustring& item);

// Makes item's sidecar folder and every missing parent (mode 0777 less
// the umask, owned by 0:0). 0, also when it exists; -1 when the platform
// gives no folder or one cannot be made (a non-folder in the way). By
// path: for folders no user can change (a restore makes its sidecar
// folders by descriptor).
int MakeEADir(const ustring& item);
