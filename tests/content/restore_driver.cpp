// A restore run the way the restore action runs one, as a process of its
// own that a test can kill at any point:
//   restore_driver SYNC_ROOT VIEW_ID NODE_ID WATCH_PATH DEST_DIR NAME
// Restores folder node NODE_ID with its sub-tree as DEST_DIR/NAME.
// Exit 0 done, 2 another restore runs, 1 any failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/restore_progress.h"
#include "content/restore_work_folder.h"
#include "content/subtree_restore.h"
#include "content/version_restore.h"
#include "foundation/fd_io.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/user_manager.h"

namespace {

// Builds the whole tree in a work folder and moves it to dest only as the last step, so a failure
// before that puts nothing there. The work folder object belongs to the caller, which can remove
// it whichever return is taken.
int Restore(uint64_t view_id, uint64_t node_id, const std::string& watch, const std::string& dest,
            const std::string& name, RestoreProgress& progress, ScratchFolder& work)
{
    const ScopedFd watch_fd(OpenWatchFolder(watch));
    const HeldFolder held{watch_fd.get(), watch};
    if (watch_fd.get() < 0)
        return 1;
    // Runs before this restore has a work folder of its own, so that one cannot be among those
    // removed.
    RemoveAbandonedWorkFolders(held);
    if (MakeRestoreWorkFolder(held, work) != 0)
        return 1;
    db::ViewDBInterface view;
    if (db::Manager::GetViewDB(view_id, view) != 0)
        return 1;
    db::SearchNodeFilter below;
    below.node_id = node_id;
    below.recursive = true;
    unsigned count = 0;
    if (view.CountNode(below, count) != 0)
        return 1;
    // The folder itself is added to the nodes below it: 3 nodes below make a total of 4.
    progress.total = count + 1;
    WriteProgress(RestoreProgressPath(), progress);
    if (PrepareDirNode(view, node_id, 0, work.held(), name, kRestoreMacMetadata) != 0)
        return 1;
    // The top folder is the first finished item; the sub-tree call gets the same record and
    // carries on from 1.
    ++progress.current;
    WriteProgress(RestoreProgressPath(), progress);
    const ScopedFd top(OpenFolderAt(work.fd(), name));
    if (top.get() < 0 ||
        PrepareSubDirNodes(view, node_id, {top.get(), work.path() + "/" + name}, kRestoreMacMetadata, &progress) != 0)
        return 1;
    return MoveRestoredItem(held, work.held(), dest, name) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: restore_driver SYNC_ROOT VIEW_ID NODE_ID WATCH_PATH DEST_DIR NAME\n");
        return 1;
    }
    const std::string root = argv[1];
    if (db::Manager::Initialize(root) != 0 || UserManager::Initialize(root + "/user-db.sqlite") != 0)
        return 1;
    RestoreProgress progress{0, 0, 1};
    // Claimed before the watch folder is touched. A result of 1 means another restore holds the
    // record and becomes exit 2; other non-zero results become exit 1.
    int claimed = ClaimProgress(RestoreProgressPath(), progress);
    if (claimed != 0)
        return claimed == 1 ? 2 : 1;
    ScratchFolder work;
    int result = Restore(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), argv[4], argv[5],
                         argv[6], progress, work);
    // Reached after success and failure alike. The work folder goes while the claim is still held,
    // so another restore cannot claim in the middle of the removal.
    work.Remove();
    ReleaseProgress(RestoreProgressPath());
    db::Manager::Destroy(true);
    UserManager::Destroy();
    return result;
}
