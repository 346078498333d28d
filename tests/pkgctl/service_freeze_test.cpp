#include "pkgctl/disk_full_freeze.h"

#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/user_change_notices.h"
#include "pkgctl/user_manager.h"
#include "support/command_output.h"
#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/standin_daemon.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

TEST(DiskFullFreeze, WhichViewsTheListFreezes)
{
    ScratchRoot root;
    EXPECT_FALSE(IsViewFrozen(5));  // no list
    struct Case {
        const char* list;
        uint64_t view;
        bool frozen;
    };
    const Case cases[] = {
        {"5\n0\n", 7, true},  // 0 freezes every view
        {"5\n", 7, false},
        {"5\n", 5, true},
        {"", 0, false},
        {"5\n7", 7, true},                      // the last line without its line end
        {"x\n5\n", 5, false},                   // reading ends at what is not a number
        {"5 \n7\n", 7, false},
        {"-7\n7\n", 7, false},
        {"18446744073709551615\n", UINT64_MAX, true},
        {"18446744073709551616\n5\n", 5, false},  // beyond 64 bits: not a number
    };
    for (const Case& c : cases) {
        WriteText(FreezeListPath(), c.list);
        EXPECT_EQ(c.frozen, IsViewFrozen(c.view)) << "\"" << c.list << "\" view " << c.view;
    }
}

TEST(DiskFullFreeze, FreezeViewAppendsOnlyNewViews)
{
    ScratchRoot root;
    FreezeView(5, false);
    FreezeView(7, false);
    FreezeView(5, false);
    EXPECT_EQ(ReadText(FreezeListPath()), "5\n7\n");
    FreezeView(0, false);
    FreezeView(9, false);  // everything is frozen already
    EXPECT_EQ(ReadText(FreezeListPath()), "5\n7\n0\n");
}

// A list longer than any read buffer: "12345" straddles the first MiB.
TEST(DiskFullFreeze, TheWholeListIsRead)
{
    ScratchRoot root;
    const std::size_t mib = std::size_t{1} << 20;
    std::string list;
    while (list.size() < mib - 4)
        list += "7\n";
    ASSERT_EQ(mib - 4, list.size());
    list += "12345\n";
    list += "99\n";
    WriteText(FreezeListPath(), list);

    EXPECT_FALSE(IsViewFrozen(1234)) << "a cut line is no entry";
    EXPECT_TRUE(IsViewFrozen(12345));
    EXPECT_TRUE(IsViewFrozen(99));
    FreezeView(99, false);
    FreezeView(12345, false);
    EXPECT_EQ(list.size(), fs::file_size(FreezeListPath())) << "listed already: nothing appended";
    FreezeView(100, false);
    FreezeView(100, false);
    EXPECT_EQ(list + "100\n", ReadText(FreezeListPath()));
}

// Freezing a new view with `stop client` tells the client daemon to stop;
// a view frozen already, or a freeze without it, sends nothing.
TEST(DiskFullFreeze, FreezingWithStopTellsTheClientDaemon)
{
    ScratchRoot root;
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(peerlinkd.Ready());
    FreezeView(5, true);
    FreezeView(5, true);   // frozen already
    FreezeView(6, false);
    FreezeView(7, true);
    EXPECT_EQ(ReadText(FreezeListPath()), "5\n6\n7\n");
    // Sent last, so a stop sent wrongly is recorded before it.
    ASSERT_EQ(0, SendToClientDaemon(MakeReloadMessage({})));
    const std::string stop = CompactJson(R"({"action": "stop"})");
    const std::string marker = CompactJson(R"({"action": "reload_list", "user_list": []})");
    EXPECT_EQ(peerlinkd.RequestValuesThrough(marker), (std::vector<std::string>{stop, stop, marker}));
}

TEST(DiskFullFreeze, TheListIsNeverReachedThroughALink)
{
    ScratchRoot root;
    const std::string elsewhere = root.Under("/elsewhere");
    WriteText(elsewhere, "0\n");
    fs::create_symlink(elsewhere, FreezeListPath());
    EXPECT_FALSE(IsViewFrozen(3));
    FreezeView(4, false);
    EXPECT_EQ(ReadText(elsewhere), "0\n");
    std::list<int> volumes = {42};
    GetFrozenVolumes(volumes);
    EXPECT_TRUE(volumes.empty());
}

// Any user may write /tmp (1777): what she puts at either list's name (a
// list of hers, a link to root's list, a folder of hers) freezes nothing
// and is not removed; root's own list is honoured and removed.
TEST(DiskFullFreeze, OnlyRootsListsCountAndOnlyTheyAreRemoved)
{
    ScratchRoot root;
    ShareScratchTmp(root);
    const std::string roots_list = root.Under("/roots-list");
    WriteText(roots_list, "0\n");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        bool trusted;
    } cases[] = {
        {"a list of hers", [](const std::string& p) {
             ASSERT_EQ(0, RunAsOtherUser([&] {
                 const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                 return fd >= 0 && write(fd, "0\n", 2) == 2 ? 0 : 1;
             }));
         }, false},
        {"a link to root's list", [&](const std::string& p) { fs::create_symlink(roots_list, p); }, false},
        {"a folder of hers", [](const std::string& p) {
             ASSERT_EQ(0, RunAsOtherUser([&] {
                 if (mkdir(p.c_str(), 0755) != 0)
                     return 1;
                 const int fd = open((p + "/keep").c_str(), O_WRONLY | O_CREAT, 0644);
                 return fd >= 0 && write(fd, "0\n", 2) == 2 ? 0 : 1;
             }));
         }, false},
        {"root's list", [](const std::string& p) { WriteText(p, "0\n"); }, true},
    };
    for (const Case& c : cases) {
        for (const std::string& path : {FreezeListPath(), OldFreezeListPath()}) {
            SCOPED_TRACE(std::string(c.what) + " at " + path);
            c.plant(path);
            const std::string before = CommandOutput("find '" + path + "' -printf '%p %y %U %s\\n'");
            if (path == FreezeListPath()) {
                EXPECT_EQ(c.trusted, HasFreezeList());
                EXPECT_EQ(c.trusted, IsViewFrozen(5));
            }
            RemoveFreezeList(path);
            EXPECT_EQ(!c.trusted, fs::exists(fs::symlink_status(path)));
            if (!c.trusted) {
                EXPECT_EQ(before, CommandOutput("find '" + path + "' -printf '%p %y %U %s\\n'"));
            }
            fs::remove_all(path);
        }
    }
    EXPECT_EQ(ReadText(roots_list), "0\n");
}

// What she puts at the list's name first cannot keep a freeze out: her
// file (also under her flock), her link, her folder is replaced by root's
// own 0600 list holding the view; her folder is moved aside whole, the
// file her link aims at is untouched.
TEST(DiskFullFreeze, AFreezeReplacesWhatAUserPutAtTheListsName)
{
    ScratchRoot root;
    ShareScratchTmp(root);
    const std::string path = FreezeListPath();
    const std::string outside = root.Under("/outside");
    WriteText(outside, "5\n");
    std::vector<PlantOfHers> plants = PlantsOfHers(path, "0\n", outside);
    plants.push_back({"a folder of hers", [&] {
                          return RunAsOtherUser([&] {
                                     return mkdir(path.c_str(), 0755) == 0 &&
                                                    open((path + "/keep").c_str(), O_WRONLY | O_CREAT, 0644) >= 0
                                                ? 0
                                                : 1;
                                 }) == 0;
                      }, false});
    for (const PlantOfHers& plant : plants) {
        SCOPED_TRACE(plant.what);
        std::optional<OtherUserFlock> hers;
        ASSERT_TRUE(plant.Put(path, hers));
        auto freeze = [] { FreezeView(6, false); };
        if (hers)
            EXPECT_TRUE(hers->EndsWhileHeld(freeze));
        else
            freeze();
        EXPECT_TRUE(HasFreezeList());
        EXPECT_TRUE(IsViewFrozen(6));
        EXPECT_FALSE(IsViewFrozen(7)) << "her entries count for nothing";
        EXPECT_EQ(ReadText(path), "6\n");
        EXPECT_EQ(CommandOutput("stat -c '%F %U %a %h' '" + path + "'"), "regular file root 600 1\n");
        EXPECT_EQ(ReadText(outside), "5\n");
        const std::string aside = CommandOutput("find '" + root.Under("/tmp") +
                                                "' -path '*/pelq_diskfull_freeze_2.*/keep' -printf '%U\\n'");
        EXPECT_EQ(aside, std::string(plant.what) == "a folder of hers" ? "1025\n" : "");
        hers.reset();
        fs::remove_all(path);
        CommandOutput("rm -rf '" + path + "'.*");
    }
}

// A list an older build made 0644, which she opened to read and holds a
// flock on: no call waits on her; the list keeps its entries, takes the
// new one and becomes root's alone.
TEST(DiskFullFreeze, HerFlockOnAWiderListHoldsNothingBack)
{
    ScratchRoot root;
    ShareScratchTmp(root);
    const std::string path = FreezeListPath();
    for (int operation : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(operation == LOCK_SH ? "shared" : "exclusive");
        WriteText(path, "5\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        OtherUserFlock hers(path, operation);
        ASSERT_TRUE(hers.Held());
        std::list<int> volumes = {42};
        EXPECT_TRUE(hers.EndsWhileHeld([&] {
            EXPECT_TRUE(HasFreezeList());
            EXPECT_TRUE(IsViewFrozen(5));
            FreezeView(7, false);
            GetFrozenVolumes(volumes);
        }));
        EXPECT_TRUE(IsViewFrozen(7));
        EXPECT_EQ(ReadText(path), "5\n7\n");
        EXPECT_EQ(CommandOutput("stat -c '%U %a' '" + path + "'"), "root 600\n");
        EXPECT_EQ(EACCES, RunAsOtherUser([&] { return open(path.c_str(), O_RDONLY) < 0 ? errno : 0; }));
    }
}

TEST(DiskFullFreeze, FrozenVolumesOfTheListedViews)
{
    ScratchRoot root;
    appliance::Description description;
    description.volumes.push_back({root.Under("/volume1"), 1, 1});
    description.volumes.push_back({root.Under("/volume2"), 1, 2});
    ASSERT_EQ(0, description.Save());
    fs::create_directories(PackagePath("/etc"));
    ASSERT_EQ(0, SetDBVolume(root.Under("/volume1")));
    const std::string sync_root = root.Under("/volume1/@tarnwell/@sync");
    const std::string scenario = root.Under("/scenario.json");
    WriteText(scenario, R"({"users": [{"name": "docs", "type": 1, "view_id": 3, "create_view": false,
                                       "watch_path": ")" + root.Under("/volume2/docs") + R"("}]})");
    ASSERT_EQ(CommandOutput(BuildDir() + "/appliance/seed/tarnwell-seed '" + scenario + "' '" + sync_root +
                            "' && echo ok"),
              "ok\n");
    ASSERT_EQ(0, UserManager::Initialize(sync_root + "/user-db.sqlite"));

    std::list<int> volumes = {42};
    GetFrozenVolumes(volumes);
    EXPECT_TRUE(volumes.empty());  // no list
    struct Case {
        const char* list;
        std::list<int> volumes;
    };
    const Case cases[] = {
        {"0\n3\n", {1, 2}},
        {"3\n3\n", {2, 2}},
        {"99\n0\n", {1}},  // a view nobody owns adds nothing
        {"3\nx\n0\n", {2}},
    };
    for (const Case& c : cases) {
        WriteText(FreezeListPath(), c.list);
        GetFrozenVolumes(volumes);  // twice in a row: the lock is free again
        GetFrozenVolumes(volumes);
        EXPECT_EQ(volumes, c.volumes) << c.list;
    }
    UserManager::Destroy();
}
