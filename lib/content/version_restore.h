// Restore of one stored version of one tree node into the file system: a
// folder, or a regular file rebuilt from its base and delta chain
// (patch_chain.h), with the stored owner, mode, ACL and modification time
// and, on request, its Mac metadata as the item's sidecar files (the
// item's owner's, no wider than the item: mac_sidecars.h SidecarOwner).
//
// The item is made inside `dir`, the caller's held working folder (on the
// same volume as the final place), by descriptor alone: no name below dir
// is resolved by path, no link is followed, and owner, mode, ACL, times and
// sidecars are set on open descriptors. Moving it there is the caller's business
// (subtree_restore.h). The order of effects is fixed: the working folder,
// the item (folder made, or file content renamed into place), the Mac
// metadata sidecars, then owner, mode, ACL and times, last of all.
//
// Results are 0 or -1; every failure is written to the system log as
// "ui-util:<line> <message>". On -1 whatever was already made in dir
// stays there (the caller removes the whole working folder); no temporary
// file of the operation is left behind, whatever the outcome.
//
// Stores: the view handle is the caller's; the package stores and the
// user database must be open (db::Manager, UserManager).
#pragma once

#include <cstdint>
#include <string>

#include "content/mac/mac_sidecars.h"
#include "foundation/anchored_folder.h"
#include "pkgctl/db/records.h"
#include "pkgctl/db/view_db.h"

// Request flag bits of PrepareDirNode and PrepareFileNode.
inline constexpr int kRestoreMacMetadata = 1;  // also write the Mac metadata sidecars

// The version to restore: the one with sync id version_id, or with
// version_id 0 the node's newest. A version that records the node's
// deletion is never chosen: the newest older version that does not is
// taken instead. -1 (logged) when the store fails, the node has no
// version, or no version but deletion records is left at or before the
// asked one.
int GetVersion(db::ViewDBInterface& view, uint64_t node_id, uint64_t version_id, db::Version& out);

// Owner (fchown), mode (fchmod), ACL (set on the descriptor) and times
// (futimens: access and modification time = the version's modification
// time) of the open item fd; path is where it lies, for messages and to
// tell the platform the volume (never resolved).
// Mode: the stored word holds the octal digits as hex nibbles (0x755 is
// 0755); read are the nine permission bits and the sticky bit (0x1000).
// The set-user-id and set-group-id bits (0x4000, 0x2000) are never given:
// a restored item must not run with its stored owner's rights.
// chown, chmod and time failures are logged and do not fail; 0, or -1 when
// the ACL text cannot be read or the ACL cannot be set (an empty ACL text
// sets nothing and succeeds).
int ApplyPrivilege(int fd, const std::string& path, const db::Version& version);

// Writes the AppleDouble file open at appledouble_fd (appledouble_path
// names it in messages) as the sidecar files of the item `name` of the
// held folder dir, owned by `owner` (Mac2QovaEAConvertAt with an empty
// rule set). 0 / -1 (logged).
int PrepareMacAttrAt(int appledouble_fd, const std::string& appledouble_path, const HeldFolder& dir,
                     const std::string& name, bool is_folder, const SidecarOwner& owner);

// dir is the held working folder (or a folder below it): the item is made
// in it by descriptor, and nothing below dir is resolved by path.

// Restores the folder node as the folder `name` in dir (owned by root,
// mode 0700 until ApplyPrivilege; an existing folder is reused, a link or
// non-folder at the name fails). With kRestoreMacMetadata and a
// version that carries Mac metadata its sidecars are written (failures
// there are logged only). -1 when the path holds ".", ".." or a forbidden
// character (nothing touched), when the version cannot be found or is not
// a folder, when a folder cannot be made (also over a non-folder), when
// the view's owner cannot be looked up or an encrypted share's key cannot
// be read (Mac metadata only), or when ApplyPrivilege fails.
int PrepareDirNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t version_id, const HeldFolder& dir,
                   const std::string& name, int flags);

// Restores the file node as the regular file `name` in dir (an existing
// file there is replaced; the new content appears by one rename, so the
// name never shows a partial file). On an encrypted shared folder the
// repository files are decrypted with the share's default key. -1 when the
// path is refused, the version cannot be found or is a folder, the view's
// owner or an encrypted share's key cannot be read (before any file is
// written), the file store cannot be opened, the version cannot be rebuilt
// (a missing piece, a wrong key, a damaged delta), the rename fails, or
// ApplyPrivilege fails. Mac metadata as for PrepareDirNode.
int PrepareFileNode(db::ViewDBInterface& view, uint64_t node_id, uint64_t version_id, const HeldFolder& dir,
                    const std::string& name, int flags);
