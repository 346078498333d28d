// The modes of the stores: every store, its -wal and -shm files and every
// folder the library makes are the owner's alone whatever the umask, wider
// ones found at opening are narrowed, and another user (alice, in a process
// of her own) can open nothing below the sync data root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkgctl/db/layout.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/db/records.h"
#include "pkgctl/db/view_db.h"
#include "pkgctl/user_manager.h"
#include "support/other_user.h"
#include "support/process_state.h"
#include "support/scratch_root.h"

namespace fs = std::filesystem;

namespace {

class StoreModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShareScratchTmp(scratch_);  // alice may come as far as the root
        root_ = scratch_.path() + "/sync";
        ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
        ASSERT_EQ(0, chmod(root_.c_str(), 0777));  // as an installer may leave it
    }
    void TearDown() override { CloseStores(); }

    // Opens every kind of store (making those that are missing) and writes
    // to each, so that each has its -wal and -shm files while open.
    void OpenStores()
    {
        ASSERT_EQ(0, db::Manager::Initialize(root_));
        ASSERT_EQ(0, db::LogManager::Initialize(root_));
        ASSERT_EQ(0, UserManager::Initialize(root_ + "/user-db.sqlite"));
        ASSERT_EQ(0, db::Manager::CreateView(7));
        db::FileDBInterface file;
        ASSERT_EQ(0, db::Manager::GetFileDB("sf-7", file, true, root_));
        ASSERT_EQ(0, file.MarkBaseFileDeleted(1));
        ASSERT_EQ(0, db::Manager::SetDefaultRotateCount(5));
        ASSERT_EQ(0, db::LogManager::InsertLog(db::Log{}));
        db::ViewDBInterface view;
        ASSERT_EQ(0, db::Manager::GetViewDB(7, view));
        ASSERT_EQ(0, view.SetRotateCount(3));
    }
    static void CloseStores()
    {
        UserManager::Destroy();
        db::Manager::Destroy(true);
        db::LogManager::Destroy();
    }

    // Path below the root -> permission bits, of everything below it and
    // of the root itself ("").
    std::map<std::string, mode_t> Modes() const
    {
        std::map<std::string, mode_t> modes;
        struct stat st;
        EXPECT_EQ(0, lstat(root_.c_str(), &st));
        modes[""] = st.st_mode & 07777;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            EXPECT_EQ(0, lstat(entry.path().c_str(), &st));
            modes[fs::relative(entry.path(), root_).string()] = st.st_mode & 07777;
        }
        return modes;
    }

    // Every entry is the owner's alone (folders 0700, files 0600), and the
    // -wal and -shm files of `with_side_files` are there.
    void ExpectOwnersAlone(const std::vector<std::string>& with_side_files) const
    {
        const std::map<std::string, mode_t> modes = Modes();
        for (const auto& [path, mode] : modes) {
            const bool folder = fs::is_directory(root_ + "/" + path);
            EXPECT_EQ(mode, folder ? 0700u : 0600u) << "'" << path << "'";
        }
        for (const std::string& store : with_side_files)
            for (const char* suffix : {"-wal", "-shm"})
                EXPECT_EQ(modes.count(store + suffix), 1u) << store << suffix << " (nothing judged)";
    }

    // What alice can open of the files below the root: the paths she got.
    std::vector<std::string> FilesOpenedByHer() const
    {
        std::vector<std::string> opened;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            const std::string path = entry.path();
            if (!entry.is_regular_file())
                continue;
            if (RunAsOtherUser([&] { return open(path.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 1 : 0; }) != 0)
                opened.push_back(path);
        }
        return opened;
    }

    // The stores in WAL mode (the user database keeps a rollback journal,
    // there only during a write).
    const std::vector<std::string> kWalStores = {"syncfolder-db.sqlite", "log-db.sqlite", "view/7/view-db.sqlite",
                                                 "file/sf-7/file-db.sqlite"};
    ScratchRoot scratch_;
    std::string root_;
};

TEST_F(StoreModes, StoresMadeUnderAnOpenMaskAreTheOwnersAlone)
{
    SavedProcessState saved;
    umask(0);  // as sweepd runs
    OpenStores();
    ExpectOwnersAlone(kWalStores);
    // The root stops her; with every folder opened to her she still opens
    // no store.
    ASSERT_EQ(0, chmod(root_.c_str(), 0755));
    for (const char* folder : {"/view", "/view/7", "/file", "/file/sf-7"})
        ASSERT_EQ(0, chmod((root_ + folder).c_str(), 0755));
    EXPECT_EQ(FilesOpenedByHer(), std::vector<std::string>{});
}

TEST_F(StoreModes, WiderStoresAndFoldersAreNarrowedWhenOpened)
{
    OpenStores();
    CloseStores();
    // As stores made before: the root and every file readable by all, with
    // the side files a crashed process leaves behind. (The folders below
    // the root are reached only through it.)
    std::vector<std::string> leftovers = {"user-db.sqlite-journal"};
    for (const std::string& store : kWalStores)
        for (const char* suffix : {"-wal", "-shm"})
            leftovers.push_back(store + suffix);
    for (const std::string& leftover : leftovers)
        ASSERT_TRUE(std::ofstream(root_ + "/" + leftover).good()) << leftover;
    ASSERT_EQ(0, chmod(root_.c_str(), 0755));
    for (const auto& [path, mode] : Modes()) {
        if (!fs::is_directory(root_ + "/" + path)) {
            ASSERT_EQ(0, chmod((root_ + "/" + path).c_str(), mode | 0644));
        }
    }
    OpenStores();
    ExpectOwnersAlone(kWalStores);
}

TEST_F(StoreModes, ARootOfAnotherUserIsRefused)
{
    ASSERT_EQ(0, chown(root_.c_str(), kOtherUid, kOtherGid));
    EXPECT_NE(0, db::Manager::Initialize(root_));
    EXPECT_NE(0, db::LogManager::Initialize(root_));
    EXPECT_EQ(Modes(), (std::map<std::string, mode_t>{{"", 0777}})) << "nothing made, nothing changed";
}

}  // namespace
