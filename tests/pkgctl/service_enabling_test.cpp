#include "pkgctl/sync_enabling.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "pkgctl/home_sync_folder.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/other_user.h"
#include "support/text_file.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;

namespace {

// The cache daemon answers for the accounts; the sync server and the
// client daemon take the changes.
class SyncEnabling : public SyncAppliance {
protected:
    void SetUp() override
    {
        SyncAppliance::SetUp();
        // The starting point has every kind of home service on, so a test that needs one off
        // changes description_ and calls Save() again.
        description_.home_service = {true, true, true};
        description_.directory.ldap_bound = true;
        description_.directory.domain_joined = true;
        description_.directory.domain_name = "CORP";
        ASSERT_EQ(0, description_.Save());
    }
    // Rows for alice (view 1) and the shared folder photo (view 2).
    static void AddAliceAndPhoto()
    {
        ASSERT_EQ(1, UserManager::AddUser("alice", kUserTypeLocal, false));
        // The row of a shared folder carries the "@" prefix, while the share calls take the bare
        // name. Adding alice first is what gives her view 1 and the folder view 2.
        ASSERT_EQ(1, UserManager::AddUser("@photo", kUserTypeShare, false));
    }
    std::string SyncFolder(const char* user) const { return volume_ + "/homes/" + user + "/Tarnwell"; }
};

TEST_F(SyncEnabling, EnablingUsersMakesTheirFolderAndTellsBothDaemons)
{
    StandInDaemon cache("memokeepd");
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(cache.Ready() && mirrord.Ready() && peerlinkd.Ready());

    EXPECT_EQ(kSyncEnableDone, EnableUserService("alice", kUserTypeLocal));
    EXPECT_EQ(kSyncEnableDone, EnableUserService("carol", kUserTypeLdap));
    EXPECT_EQ(kSyncEnableDone, EnableUserService("dave", kUserTypeDomain));
    struct stat st;
    // lstat does not follow links, so a link to a folder would fail the mode check below, which
    // compares file type and permission bits together.
    ASSERT_EQ(0, lstat(SyncFolder("carol").c_str(), &st));
    EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
    EXPECT_EQ(st.st_uid, 1030u);
    EXPECT_EQ(st.st_gid, 101u);
    // The last line of Rows() is the next free view number: views 1, 2 and 3 are taken here, so it
    // is 4.
    EXPECT_EQ(Rows(), "alice|0|1|1025|100|0|" + SyncFolder("alice") + "\ncarol|0|2|1030|101|2|" + SyncFolder("carol") +
                          "\ndave|0|3|1040|102|3|" + SyncFolder("dave") + "\n4\n");

    EXPECT_EQ(kSyncEnableAlreadyThere, EnableUserService("alice", kUserTypeLocal));
    EXPECT_EQ(kSyncEnableDone, DisableUserService("carol"));
    EXPECT_EQ(kSyncEnableAlreadyThere, DisableUserService("carol"));
    // Four requests are three enablings and the first disabling.
    EXPECT_EQ(mirrord.RequestValues(4).back(), CompactJson(R"({"action": 2, "user_name": "carol", "user_type": 2})"));
    EXPECT_EQ(peerlinkd.RequestValues(4).back(),
              CompactJson(R"({"action": "reload_list",
                          "user_list": [{"user_name": "carol", "type": "normal", "action": "disable"}]})"));
    EXPECT_TRUE(fs::is_directory(SyncFolder("carol"))) << "disabling leaves the folder";
}

TEST_F(SyncEnabling, RefusalsChangeNothing)
{
    StandInDaemon cache("memokeepd");
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(cache.Ready() && mirrord.Ready() && peerlinkd.Ready());
    AddAliceAndPhoto();

    // Both destinations are blocked beforehand: a plain file stands at dave's and a link to a
    // folder at carol's.
    WriteText(SyncFolder("dave"), "a file in the way");
    fs::create_directories(root_.Under("/elsewhere"));
    fs::create_directory_symlink(root_.Under("/elsewhere"), SyncFolder("carol"));
    LogCapture log(root_, "service_ctrl_debug");
    // An unknown account gets kSyncEnableNoDaemon although the cache daemon runs, so that code
    // does not prove that a daemon is away. The row with an empty logged text checks the code
    // alone, because find("") matches in any string.
    struct Case {
        const char* name;
        int type;
        int want;
        const char* logged;
    } cases[] = {
        {"carol", kUserTypeLocal, kSyncEnableFailed, "User type mismatch (carol, 8, 0)"},
        {"alice", kUserTypeShare, kSyncEnableFailed, "User type mismatch (alice, 1, 1)"},
        {"nobody", kUserTypeLocal, kSyncEnableNoDaemon, "GetUser(nobody)"},
        {"alice", kUserTypeLocal, kSyncEnableAlreadyThere, ""},
        {"dave", kUserTypeDomain, kSyncEnableFailed, "Destination ("},
        // A link put in place of the folder is neither followed nor used.
        {"carol", kUserTypeLdap, kSyncEnableFailed, "Destination ("},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, EnableUserService(c.name, c.type)) << c.name;
    const std::string text = log.Text();
    for (const Case& c : cases)
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.logged << " in " << text;
    // A folder or file made through carol's link would show up here.
    EXPECT_TRUE(fs::is_empty(root_.Under("/elsewhere")));
    EXPECT_EQ(ReadText(SyncFolder("dave")), "a file in the way");

    // The home service of each kind off.
    description_.home_service = {false, false, true};
    description_.directory.ldap_bound = false;
    ASSERT_EQ(0, description_.Save());
    // With the obstacles gone, a refusal can come only from the service being off, and a folder
    // made by mistake would be seen.
    fs::remove(SyncFolder("dave"));
    fs::remove(SyncFolder("carol"));
    EXPECT_EQ(kSyncEnableServiceOff, EnableUserService("dave", kUserTypeDomain));
    EXPECT_EQ(kSyncEnableServiceOff, EnableUserService("carol", kUserTypeLdap));
    EXPECT_FALSE(fs::exists(SyncFolder("dave")));
    // This covers the whole test, so the call answered with kSyncEnableAlreadyThere sent nothing
    // either.
    EXPECT_TRUE(mirrord.RequestValues().empty());
    EXPECT_TRUE(peerlinkd.RequestValues().empty());
}

// What stands at "<home>/Tarnwell" when alice is enabled, in a home of
// hers: a folder of root's that she renamed to the name from inside her
// home, another user's folder, and her own.
class FolderAtTheName : public SyncEnabling {
protected:
    void SetUp() override
    {
        SyncEnabling::SetUp();
        ShareScratchTmp(root_);
        home_ = volume_ + "/homes/alice";
        // Owning the home lets alice rename its entries, whoever owns them. Changing the owner
        // takes root, so these tests must run as root.
        ASSERT_EQ(0, chown(home_.c_str(), kOtherUid, kOtherGid));
    }

    // A 0700 folder at `name` of her home, owned by `uid`, holding a 0600
    // file of that owner.
    void OwnedFolder(const std::string& name, uid_t uid) const
    {
        const std::string folder = home_ + "/" + name;
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        WriteText(folder + "/inside", "not for alice\n");
        ASSERT_EQ(0, chmod((folder + "/inside").c_str(), 0600));
        // The group is 0 in every case, so the cases differ by user alone.
        ASSERT_EQ(0, chown((folder + "/inside").c_str(), uid, 0));
        ASSERT_EQ(0, chown(folder.c_str(), uid, 0));
    }

    std::string home_;
};

TEST_F(FolderAtTheName, OnlyHerOwnFolderIsTaken)
{
    StandInDaemon cache("memokeepd");
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(cache.Ready() && mirrord.Ready() && peerlinkd.Ready());
    const std::string sync_folder = SyncFolder("alice");
    // kOtherUid plays alice, so it is the one owner for which the folder may be used.
    struct Case {
        const char* what;
        uid_t owner;
        bool taken;
    } cases[] = {
        {"root's folder she renamed there", 0, false},
        {"carol's folder she renamed there", 1030, false},
        {"her own folder", kOtherUid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sync_folder);
        OwnedFolder("made-by-another", c.owner);
        // Renaming within one parent folder needs write permission on that parent and not
        // ownership of the folder moved. A failure returns errno, so the assertion shows the
        // cause.
        ASSERT_EQ(0, RunAsOtherUser([&] {
                      return rename((home_ + "/made-by-another").c_str(), sync_folder.c_str()) == 0 ? 0 : errno;
                  }));
        // Path, owner, mode and size of everything in the home are recorded, sorted because find
        // promises no order. The comparison below also covers the case that succeeds: even her own
        // folder is left as it was.
        const std::string before = CommandOutput("find '" + home_ + "' -printf '%p %u %m %s\\n' | sort");
        LogCapture log(root_, "service_ctrl_debug");
        // Two separate ways lead to the same folder, and both must refuse it, each with its own
        // log message.
        const int by_platform = CreatePELQFolder("alice", UserGroupCache::kLocal);
        const int by_record = EnableUserService("alice", kUserTypeLocal);
        const std::string text = log.Text();
        EXPECT_EQ(CommandOutput("find '" + home_ + "' -printf '%p %u %m %s\\n' | sort"), before);
        if (c.taken) {
            EXPECT_EQ(0, by_platform);
            EXPECT_EQ(kSyncEnableDone, by_record);
            ASSERT_EQ(0, DisableUserService("alice"));
            continue;
        }
        EXPECT_EQ(-1, by_platform);
        EXPECT_EQ(kSyncEnableFailed, by_record);
        EXPECT_NE(text.find("syncfolder path " + sync_folder + " belongs to uid " + std::to_string(c.owner)),
                  std::string::npos) << text;
        EXPECT_NE(text.find("Destination (" + sync_folder + ") belongs to uid " + std::to_string(c.owner)),
                  std::string::npos) << text;
    }
    // Only her own folder's enabling (and its disabling) reached the sync server.
    EXPECT_EQ(mirrord.RequestValues(2).size(), 2u);
}

// Alice races the making of her home sync folder with two racers: one
// told by inotify of each new entry of her home, one that keeps trying.
// The first to rename "Tarnwell" away renames a root-owned folder of her
// home (holding a root-only file) to its name. Over repeated enablings
// root never hands her that folder: it stays root's wherever it is, and
// whatever folder root made for her is hers, 0755.
class HomeFolderRace : public SyncEnabling {
protected:
    // Enablings raced, each with fresh racers (the old fault lost within
    // the first 20 in most runs on a loaded machine; 150 gives it room).
    static constexpr int kRounds = 150;
    // Bounds on one racer (it is killed once the enabling is done): the
    // watcher's wait for an entry, the spinner's tries.
    static constexpr int kWatchMs = 20000;
    // Used up without a swap, the tries make the racer exit with 1.
    static constexpr long kSpinTries = 100000000;

    void SetUp() override
    {
        SyncEnabling::SetUp();
        ShareScratchTmp(root_);
        home_ = volume_ + "/homes/alice";
        ASSERT_EQ(0, chown(home_.c_str(), kOtherUid, kOtherGid));
    }

    // Starts a racer as alice; returns once it is ready.
    pid_t StartRacer(bool watch)
    {
        // The racer writes one byte to this pipe when it is ready, so the making does not start
        // before the race is on.
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t racer = fork();
        if (racer == 0) {
            close(ready[0]);
            // Exit status 0 means a swap, 1 means none and 3 means that the racer could not be set
            // up. _exit keeps the child from returning into the test runner.
            _exit(BecomeOtherUser() ? Race(watch, ready[1]) : 3);
        }
        // Without this close the parent would hold a write end itself, and read would block
        // forever if the racer ended without writing. With it, read returns 0 and the start counts
        // as failed.
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return started ? racer : -1;
    }

    // Renames "Tarnwell" away and root's folder to its name: 0 done, 1 not.
    int Swap() const
    {
        // This fails as long as root has not made the folder, which is what lets the spinner
        // simply try again.
        if (rename((home_ + "/Tarnwell").c_str(), (home_ + "/stolen").c_str()) != 0)
            return 1;
        // Fails when the other racer has already used up "roots". That racer's swap may then have
        // been moved on: root's folder goes from "Tarnwell" to "stolen", so its final name is not
        // fixed.
        return rename((home_ + "/roots").c_str(), (home_ + "/Tarnwell").c_str()) == 0 ? 0 : 1;
    }

    // In alice's process: 0 when she swapped root's folder in.
    int Race(bool watch, int ready_fd) const
    {
        if (!watch) {
            if (write(ready_fd, "r", 1) != 1)
                return 3;
            for (long i = 0; i < kSpinTries; ++i)
                if (Swap() == 0)
                    return 0;
            return 1;
        }
        const int events = inotify_init1(IN_CLOEXEC);
        // IN_CREATE reports a folder made in place, IN_MOVED_TO one made elsewhere and renamed
        // into the home. The watch is set before the ready byte is written, so no entry made after
        // that byte is missed.
        if (events < 0 || inotify_add_watch(events, home_.c_str(), IN_CREATE | IN_MOVED_TO) < 0 ||
            write(ready_fd, "r", 1) != 1)
            return 3;
        struct pollfd p = {events, POLLIN, 0};
        // A result of 1 means that an event is waiting; it need not be read, since the watcher
        // tries one swap and ends. A timeout gives 0 and counts as no swap.
        return poll(&p, 1, kWatchMs) == 1 ? Swap() : 1;
    }

    std::string home_;
};

TEST_F(HomeFolderRace, RootNeverHandsHerAFolderItDidNotMake)
{
    int swaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The racers of the round before have been reaped by now, so nothing moves these names
        // during the removal.
        for (const char* name : {"Tarnwell", "stolen", "roots"})
            std::filesystem::remove_all(home_ + "/" + name);
        ASSERT_EQ(0, mkdir((home_ + "/roots").c_str(), 0700));
        WriteText(home_ + "/roots/secret", "root's\n");
        ASSERT_EQ(0, chmod((home_ + "/roots/secret").c_str(), 0600));
        struct stat roots{};
        // A rename keeps the inode number, so the folder can be recognized later under whatever
        // name the racers gave it.
        ASSERT_EQ(0, stat((home_ + "/roots").c_str(), &roots));

        const pid_t racers[] = {StartRacer(true), StartRacer(false)};
        // The result must be 0 in each round, whether or not a racer moved the new folder away.
        const int made = CreatePELQFolder("alice", UserGroupCache::kLocal);
        for (pid_t racer : racers) {
            // This check must come before kill, because kill(-1, SIGKILL) would reach every
            // process that root may signal.
            ASSERT_GT(racer, 0);
            // A racer that has already ended stays a zombie until waitpid, so its number cannot
            // belong to another process yet.
            kill(racer, SIGKILL);
            int status = 0;
            ASSERT_EQ(racer, waitpid(racer, &status, 0));
            // A racer stopped by the signal did not exit by itself and adds nothing; one that
            // ended with status 0 adds 1.
            swaps += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }

        EXPECT_EQ(0, made);
        // Both racers are gone, so the listing cannot change while it is checked.
        for (const auto& entry : std::filesystem::directory_iterator(home_)) {
            struct stat st{};
            ASSERT_EQ(0, lstat(entry.path().c_str(), &st));
            if (st.st_ino == roots.st_ino) {
                ASSERT_EQ(0u, st.st_uid) << "root handed her its folder at " << entry.path();
                struct stat secret{};
                // The file inside is checked as well, since a recursive change of owner would
                // reach it.
                EXPECT_EQ(0, lstat((entry.path() / "secret").c_str(), &secret));
                EXPECT_EQ(0u, secret.st_uid);
            } else {
                // Anything that is not root's folder must have been made for alice, under
                // whichever name it ended.
                EXPECT_EQ(st.st_uid, kOtherUid) << entry.path();
                EXPECT_EQ(st.st_mode, S_IFDIR | 0755u) << entry.path();
            }
        }
        // Looks directly below homes, outside alice's own folder, for names that begin with
        // "Tarnwell.".
        EXPECT_EQ(CommandOutput("find '" + volume_ + "/homes' -maxdepth 1 -name 'Tarnwell.*'"), "")
            << "a scratch folder is left";
    }
    // The number of swaps depends on scheduling, so it is printed and not tested; 0 would mean
    // that no racer got in during the run.
    std::cout << "alice swapped a folder in at " << swaps << " of " << kRounds << " enablings\n";
}

// The daemons are started one after the other, so each call gets one step further than the one
// before.
TEST_F(SyncEnabling, DaemonsAwayGiveTheirOwnCode)
{
    EXPECT_EQ(kSyncEnableNoDaemon, EnableUserService("alice", kUserTypeLocal)) << "no cache daemon";
    StandInDaemon cache("memokeepd");
    ASSERT_TRUE(cache.Ready());
    EXPECT_EQ(kSyncEnableNoDaemon, EnableUserService("alice", kUserTypeLocal)) << "no sync server";
    EXPECT_TRUE(fs::is_directory(SyncFolder("alice"))) << "the folder made stays";
    StandInDaemon mirrord("mirrord", {"refusal"});
    ASSERT_TRUE(mirrord.Ready());
    EXPECT_EQ(kSyncEnableNoDaemon, EnableUserService("alice", kUserTypeLocal)) << "refused";
    // No row was written and the next view number is still 1, so the failed attempts used up none.
    EXPECT_EQ(Rows(), "1\n");
}

TEST_F(SyncEnabling, SharedFolders)
{
    StandInDaemon cache("memokeepd");
    StandInDaemon mirrord("mirrord");
    StandInDaemon peerlinkd("peerlinkd");
    ASSERT_TRUE(cache.Ready() && mirrord.Ready() && peerlinkd.Ready());

    // A shared folder that is not listed gives kSyncEnableDone, where the same call for a user
    // gives kSyncEnableAlreadyThere.
    EXPECT_EQ(kSyncEnableDone, DisableShareUserService("photo")) << "not listed: nothing sent";
    EXPECT_EQ(kSyncEnableFailed, EnableShareUserService("nosuch"));
    // Locked alone is no status a share may sync in.
    description_.shares[0].status = appliance::kShareLocked;
    ASSERT_EQ(0, description_.Save());
    EXPECT_EQ(kSyncEnableFailed, EnableShareUserService("photo"));
    // A normal share with a file system mounted below it.
    description_.shares[0].status = 0;
    ASSERT_EQ(0, description_.Save());
    // The mount table is read below the scratch root, so a test can describe mounts without making
    // any.
    WriteText(root_.Under("/proc/mounts"), "/dev/sdz1 " + volume_ + "/photo/usb ext4 rw 0 0\n");
    EXPECT_EQ(kSyncEnableFailed, EnableShareUserService("photo"));
    EXPECT_TRUE(mirrord.RequestValues().empty());

    // "photos" begins with the same letters as "photo" but is a neighbour, so the mount check has
    // to compare whole path parts.
    WriteText(root_.Under("/proc/mounts"), "/dev/sdz1 " + volume_ + "/photos ext4 rw 0 0\n");
    EXPECT_EQ(kSyncEnableDone, EnableShareUserService("photo"));
    EXPECT_EQ(kSyncEnableDone, EnableShareUserService("photo")) << "listed: nothing sent";
    EXPECT_TRUE(IsShareUserEnabled("photo"));
    EXPECT_EQ(kSyncEnableDone, DisableShareUserService("photo"));
    // The requests carry the bare name without "@". Disabling a shared folder sends action 3,
    // where disabling carol sent action 2.
    EXPECT_EQ(mirrord.RequestValues(2), (std::vector<std::string>{
                                    CompactJson(R"({"action": 1, "user_name": "photo", "user_type": 1})"),
                                    CompactJson(R"({"action": 3, "user_name": "photo", "user_type": 1})"),
                                }));
    // The row is gone, but view 1 is not given out again: the next number stays 2.
    EXPECT_EQ(Rows(), "2\n");
}

TEST_F(SyncEnabling, NameHelpersEnabledTestsAndRenames)
{
    // No daemon runs in this test, so the calls below must manage with the database alone.
    AddAliceAndPhoto();
    EXPECT_TRUE(IsShareUserName("@x"));
    EXPECT_FALSE(IsShareUserName(""));
    // One "@" is taken off and not all of them.
    EXPECT_EQ(StripShareUserPrefix("@@x"), "@x");
    EXPECT_EQ(StripShareUserPrefix("x"), "x");
    // 4 leaves the lowest bit clear, so the folder counts as enabled. Disabling then sets that
    // bit, and 4 + 1 gives the 5 expected in the last row check.
    ASSERT_EQ(0, UserManager::SetUserAttribute("@photo", 4));
    EXPECT_TRUE(IsUserEnabled("@photo")) << "only bit 1 counts";
    ASSERT_EQ(0, UserManager::DisableShareUser("photo", false));
    EXPECT_FALSE(IsShareUserEnabled("photo"));
    EXPECT_TRUE(IsUserEnabled("alice"));
    EXPECT_FALSE(IsUserEnabled("photo")) << "a user, not the shared folder";
    EXPECT_FALSE(IsUserEnabled(""));

    // The new name is given without "@", yet the row remains a shared folder: the next call finds
    // it as "pictures", and it ends as "@images".
    EXPECT_EQ(0, RenameSyncUser("@photo", "pictures"));
    EXPECT_EQ(0, RenameShareSyncUser("pictures", "images"));
    EXPECT_EQ(0, RenameSyncUser("alice", "alicia"));
    EXPECT_EQ(-1, RenameSyncUser("alice", "again")) << "no such row any more";
    EXPECT_EQ(-1, RenameSyncUser("", "x"));
    // Renaming changes the name alone. View, ids and path stay, so alicia still has the folder in
    // alice's home.
    EXPECT_EQ(Rows(), "alicia|0|1|1025|100|0|" + SyncFolder("alice") + "\n@images|5|2|0|0|1|" + volume_ +
                          "/photo\n3\n");
}

} // namespace
