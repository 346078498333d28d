/*
 * Exercises opening and closing the store manager, the log manager and the user database as one
 * group, against a scratch root. Each test builds a Package, which lays out a database volume and
 * records it in the settings. InitializeDB and DestroyDB then act on state shared by the whole
 * process, so the fixture closes the stores again before the next test. Marker files for a move or
 * an upgrade are the gate: while one counts, both calls must refuse and change nothing.
 */
#include "pkgctl/package_stores.h"

#include "appliance/sdk/description.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/db/manager.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/user_manager.h"
#include "support/command_output.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A process id that certainly belongs to no live process.
pid_t DeadPid()
{
    pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers copied from the test process, so the child
    // neither prints nor cleans up a second time.
    if (child == 0)
        _exit(0);
    int status = 0;
    // The wait reaps the child. Until then it would be a zombie, whose id kill() still finds.
    waitpid(child, &status, 0);
    return child;
}

bool AllOpen()
{
    return db::Manager::IsInitialized() && db::LogManager::IsInitialized() && UserManager::IsOpen();
}

// Not the negation of AllOpen: with one or two stores open both return false, so a half-open state
// satisfies neither check.
bool NoneOpen()
{
    return !db::Manager::IsInitialized() && !db::LogManager::IsInitialized() && !UserManager::IsOpen();
}

// A package whose database volume is <root>/volume1 with an empty sync root.
struct Package : ScratchRoot {
    // The ScratchRoot base is built before the members, so Under() can be used here. folder is
    // derived from volume and has to stay declared after it.
    std::string volume = Under("/volume1");
    std::string folder = volume + "/@tarnwell";
    Package()
    {
        fs::create_directories(folder + "/@sync");
        fs::create_directories(PackagePath("/etc"));
        // EXPECT, because gtest's fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(0, SetDBVolume(volume));
    }
    ~Package()
    {
        // Closes each store directly, because DestroyDB refuses while a marker is present and a
        // test may end with one in place. This body runs before the ScratchRoot base is destroyed.
        UserManager::Destroy();
        db::Manager::Destroy(true);
        db::LogManager::Destroy();
    }
};

} // namespace

TEST(PackageStores, ConfFolderNeedsANonEmptyDatabaseVolume)
{
    Package package;
    std::string path;
    ASSERT_EQ(0, GetConfFolder(path));
    EXPECT_EQ(package.folder, path);

    // Storing an empty volume succeeds; the refusal comes when the value is read.
    ASSERT_EQ(0, SetDBVolume(""));
    EXPECT_EQ(-1, GetConfFolder(path)); // never "/@tarnwell" on the system partition
    EXPECT_EQ(-1, InitializeDB());
    EXPECT_TRUE(NoneOpen());
    EXPECT_FALSE(fs::exists(package.Under("/@tarnwell")));

    fs::remove(DbPathConfPath());
    EXPECT_EQ(-1, GetConfFolder(path)); // no file and no "homes" share
}

TEST(PackageStores, MarkersDecideMovingAndUpgrading)
{
    Package package;
    EXPECT_FALSE(IsDaemonAlive(""));
    EXPECT_FALSE(IsRepoMoving());
    // Three results are told apart: 0 without a mark, 1 for a mark naming a live process, -1 for a
    // mark that names none.
    EXPECT_EQ(0, IsUpgrading());

    WriteText(RepoMoveMarkerPath(), "");
    EXPECT_TRUE(IsRepoMoving());
    fs::remove(RepoMoveMarkerPath());

    // Any user may write /tmp: only root's regular file is the marker; an
    // empty file of hers, a link to root's file or a folder means nothing.
    const std::string roots_file = package.Under("/roots-file");
    WriteText(roots_file, "");
    const std::string marker = RepoMoveMarkerPath();
    // Each plant breaks one condition: a regular file with another owner, a link whose target
    // would pass if it were followed, and a folder. The chown calls need the test to run as root.
    for (const auto& plant : std::initializer_list<std::function<void()>>{
             [&] { WriteText(marker, ""); ASSERT_EQ(0, chown(marker.c_str(), 1025, 100)); },
             [&] { fs::create_symlink(roots_file, marker); },
             [&] { fs::create_directory(marker); ASSERT_EQ(0, chown(marker.c_str(), 1025, 100)); }}) {
        plant();
        EXPECT_FALSE(IsRepoMoving()) << CommandOutput("ls -ld '" + marker + "'");
        // Removes a link itself and not its target, so roots_file survives, and frees the name for
        // the next plant.
        fs::remove(marker);
    }

    struct Case {
        std::string mark;
        int upgrading;
    } cases[] = {
        {std::to_string(getpid()) + "\n", 1},
        {std::to_string(DeadPid()) + "\n", -1},
        {"", -1},
        {"0\n", -1},
        {"garbage\n", -1},
    };
    // Only the first mark, this process's own id, gives 1 and a live daemon. The mark "0" needs
    // its own refusal, since kill(0, 0) addresses the caller's process group and succeeds.
    for (const Case& c : cases) {
        WriteText(UpgradeMarkPath(), c.mark);
        EXPECT_EQ(c.upgrading, IsUpgrading()) << "mark \"" << c.mark << "\"";
        EXPECT_EQ(c.upgrading == 1, IsDaemonAlive(UpgradeMarkPath()));
    }
}

TEST(PackageStores, OpenAndCloseAllThree)
{
    Package package;
    ASSERT_EQ(0, InitializeDB());
    EXPECT_TRUE(AllOpen());
    EXPECT_EQ(package.folder + "/@sync", db::Manager::GetRootPath());
    EXPECT_TRUE(fs::exists(package.folder + "/@sync/user-db.sqlite"));
    EXPECT_EQ(0, DestroyDB());
    EXPECT_TRUE(NoneOpen());
    EXPECT_EQ(0, DestroyDB()); // closing closed stores is fine
}

TEST(PackageStores, OpensADataRootBuiltBySeed)
{
    Package package;
    std::string scenario = package.Under("/tmp/scenario.json");
    WriteText(scenario, R"({"users": [{"name": "alice", "uid": 1001, "watch_path": "/volume1/homes/alice",
                                 "view_id": 2}],
                     "views": [{"view_id": 2, "nodes": [{"path": "/docs/a.txt",
                                                         "versions": [{"content": "hello"}]}]}],
                     "logs": [{"type": 1, "username": "admin", "view_id": 2, "share_name": "alice"}]})");
    std::string seed = BuildDir() + "/appliance/seed/tarnwell-seed";
    std::string sync_root = package.folder + "/@sync";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(seed.c_str(), "tarnwell-seed", scenario.c_str(), sync_root.c_str(), (char*)nullptr);
        // Reached only if execl fails; the status 127 then fails the exit check below.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seed;

    ASSERT_EQ(0, InitializeDB());
    UserInfo alice;
    // GetUser returns 0 for an unknown name too, so the fields below are what prove the row was
    // found.
    ASSERT_EQ(0, UserManager::GetUser("alice", alice));
    EXPECT_EQ("alice", alice.name);
    EXPECT_EQ(2u, alice.view_id);
    db::ViewDBInterface view;
    ASSERT_GE(db::Manager::GetViewDB(2, view), 0);
    db::Node node;
    EXPECT_EQ(0, view.QueryNode("/docs/a.txt", node, 0));
    view.Return();
    db::LogManager log;
    db::LogFilter all;
    all.is_admin = true;
    unsigned count = 0;
    ASSERT_GE(log.CountLog(all, count), 0);
    EXPECT_EQ(1u, count);

    ASSERT_EQ(0, DestroyDB());
    EXPECT_TRUE(NoneOpen());
}

TEST(PackageStores, RefusedWhileMovingOrUpgrading)
{
    Package package;
    struct Case {
        const char* what;
        bool move_marker;
        std::string upgrade_mark; // "-": none
    } cases[] = {
        {"moving", true, "-"},
        {"moving and upgrading", true, std::to_string(getpid())},
        {"upgrading", false, std::to_string(getpid())},
        {"upgrade process gone", false, std::to_string(DeadPid())},
        {"empty upgrade mark", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(RepoMoveMarkerPath());
        fs::remove(UpgradeMarkPath());
        // With both markers cleared this must succeed, which gives every case the same open
        // starting point.
        ASSERT_EQ(0, InitializeDB()); // opened before the marker appears
        if (c.move_marker)
            WriteText(RepoMoveMarkerPath(), "");
        if (c.upgrade_mark != "-")
            WriteText(UpgradeMarkPath(), c.upgrade_mark);

        EXPECT_EQ(-1, DestroyDB());
        EXPECT_TRUE(AllOpen()); // nothing closed
        // DestroyDB has just refused, so the stores are closed one by one. Otherwise NoneOpen
        // below could not show that InitializeDB opened nothing.
        UserManager::Destroy();
        db::Manager::Destroy(true);
        db::LogManager::Destroy();

        EXPECT_EQ(-1, InitializeDB());
        EXPECT_TRUE(NoneOpen()); // nothing opened
    }
}

TEST(PackageStores, AFailingStoreLeavesTheEarlierOnesOpen)
{
    Package package;
    fs::create_directory(package.folder + "/@sync/user-db.sqlite"); // cannot be a database
    EXPECT_EQ(-1, InitializeDB());
    // The user database comes last, and its failure does not close the two opened before it. The
    // caller has to close them, as done below.
    EXPECT_TRUE(db::Manager::IsInitialized());
    EXPECT_TRUE(db::LogManager::IsInitialized());
    EXPECT_FALSE(UserManager::IsOpen());

    db::Manager::Destroy(true);
    db::LogManager::Destroy();
    fs::remove_all(package.folder + "/@sync");
    EXPECT_EQ(-1, InitializeDB()); // no sync root: the store manager fails first
    EXPECT_TRUE(NoneOpen());
}
