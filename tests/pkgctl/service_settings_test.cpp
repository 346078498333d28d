/*
 * Checks the package's settings, which are kept in small key=value files: the port, the volume of
 * its database, and its enable status and version. Some getters also write, storing a default or
 * fallback they had to use, so the tests compare file contents as well as results. Access to the
 * port goes through a lock file, and a lock that cannot be opened fails the call before the
 * settings are touched. Faults in the platform's own calls are switched on through a saved
 * appliance::Description.
 */
#include "pkgctl/package_settings.h"

#include "appliance/sdk/description.h"
#include "pkgctl/package_paths.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A scratch root with the package folder the package framework makes.
struct PackageRoot : ScratchRoot {
    // The base class is built first, so the scratch root is in place when the package path is
    // made.
    PackageRoot() { fs::create_directories(PackagePath("/etc")); }
};

// Waits (bounded) for a file to appear.
bool WaitFor(const std::string& path)
{
    // 1000 tries 10 ms apart give up after about ten seconds, so a child that never starts fails
    // the test instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// GetPort is not a pure read: if the key is missing it adds the default 6690 and keeps the lines
// already there.
TEST(PackagePort, DefaultIsWrittenBackAndValuesParsed)
{
    PackageRoot root;
    int port = -1;
    ASSERT_EQ(0, GetPort(port)); // no setting.conf at all
    EXPECT_EQ(6690, port);
    EXPECT_EQ("pelq_port=\"6690\"\n", ReadText(SettingConfPath()));
    EXPECT_TRUE(fs::exists(SettingLockPath()));

    WriteText(SettingConfPath(), "pelq_enable=\"1\"\n");
    ASSERT_EQ(0, GetPort(port));
    EXPECT_EQ("pelq_enable=\"1\"\npelq_port=\"6690\"\n", ReadText(SettingConfPath()));

    // Leading digits make the number, with or without quotes: "7001x" gives 7001, while "abc" and
    // an empty value give 0. The call still returns 0 for success, so callers must check the port
    // itself. Only a missing key brings in the default; an unusable value stays in the file.
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"pelq_port=\"abc\"\n", 0}, {"pelq_port=\"7001x\"\n", 7001},
                 {"pelq_port=8080\n", 8080}, {"pelq_port=\"\"\n", 0}};
    for (const Case& c : cases) {
        WriteText(SettingConfPath(), c.text);
        port = -1;
        EXPECT_EQ(0, GetPort(port)) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
        EXPECT_EQ(c.text, ReadText(SettingConfPath())) << "a found value is left alone";
    }
}

// Ports 1 to 65535 are accepted, both ends included. A new value replaces the old line, and a
// rejected one leaves the file as it was.
TEST(PackagePort, SetPortWritesOnlyRealPorts)
{
    PackageRoot root;
    ASSERT_EQ(0, SetPort(65535));
    EXPECT_EQ("pelq_port=\"65535\"\n", ReadText(SettingConfPath()));
    ASSERT_EQ(0, SetPort(1));
    EXPECT_EQ("pelq_port=\"1\"\n", ReadText(SettingConfPath()));
    for (int bad : {0, -1, 65536, 12345678, -1234567}) {
        EXPECT_EQ(-1, SetPort(bad)) << bad;
        EXPECT_EQ("pelq_port=\"1\"\n", ReadText(SettingConfPath())) << bad;
    }
    int port = 0;
    ASSERT_EQ(0, GetPort(port));
    EXPECT_EQ(1, port);
}

// The link points to a file that does not exist, so an open that followed it and created its
// target would leave a trace at that path. Without the lock, GetPort does not write its default
// either.
TEST(PackagePort, LockFileIsNeverFollowedThroughALink)
{
    PackageRoot root;
    std::string elsewhere = root.Under("/tmp/elsewhere");
    fs::create_symlink(elsewhere, SettingLockPath());
    int port = 0;
    EXPECT_EQ(-1, GetPort(port));
    EXPECT_EQ(-1, SetPort(7000));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(SettingConfPath()));
}

TEST(PackagePort, WaitsForAnotherHolderOfTheLockFile)
{
    PackageRoot root;
    WriteText(SettingConfPath(), "pelq_port=\"6000\"\n");
    // The two files are a handshake: "held" tells the test that the lock is taken, "go" tells the
    // child to change the port and finish. The child's loop ends after about 20 seconds even if
    // "go" never comes.
    std::string held = root.Under("/tmp/held"), go = root.Under("/tmp/go");
    // flock(1) holds the lock, waits for "go", then changes the port.
    std::string script = "touch '" + held + "'; i=0; while [ ! -e '" + go +
                         "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; "
                         "printf 'pelq_port=\"7001\"\\n' > '" + SettingConfPath() + "'";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execlp("flock", "flock", SettingLockPath().c_str(), "sh", "-c", script.c_str(), (char*)nullptr);
        // Reached only if exec fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which a plain exit would run and flush a second time.
        _exit(127);
    }
    ASSERT_TRUE(WaitFor(held));

    // -2 is neither success nor the usual -1, so a result that was never set stands out.
    int port = 0, result = -2;
    std::thread reader([&] { result = GetPort(port); });
    // Give the reader the chance to read too early (it must block instead).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteText(go, "");
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The join must come before the checks, since the reader thread writes both variables. Reading
    // 7001 instead of 6000 shows that GetPort waited until the child had let go of the lock.
    reader.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(7001, port);
}

TEST(PackagePort, ConflictWithAnotherService)
{
    PackageRoot root;
    appliance::Description d;
    // 6690 is also the port GetPort falls back to, so the first check meets the package's own
    // entry. 5001 is second in its list, which shows that a service's later ports are compared
    // too.
    d.service_ports = {{"tarnwell", {6690}}, {"webadmin", {5000, 5001}}};
    ASSERT_EQ(0, d.Save());
    int in_use = -1;
    ASSERT_EQ(0, CheckPortConflict(in_use));
    EXPECT_EQ(0, in_use); // its own port is no conflict
    ASSERT_EQ(0, SetPort(5001));
    ASSERT_EQ(0, CheckPortConflict(in_use));
    EXPECT_EQ(5001, in_use);

    fs::remove(SettingLockPath());
    fs::create_directory(SettingLockPath()); // cannot be opened read-write
    EXPECT_EQ(-1, CheckPortConflict(in_use));
    // A failed check also resets the output: the 5001 from the previous call must not survive as a
    // conflict.
    EXPECT_EQ(0, in_use);
}

// A missing file and a failed read both fall back to the volume of "homes" and store it. A file
// that can be read but has an empty or absent key means no volume, and the call succeeds with an
// empty string.
TEST(PackageVolume, ConfiguredVolumeOrTheHomesFallback)
{
    PackageRoot root;
    // "homes" lies on the second volume, so a fallback that just took the first one would be
    // noticed.
    std::string vol2 = root.Under("/volume2");
    appliance::Description d;
    d.volumes = {{root.Under("/volume1"), appliance::kInternalVolume, 0, 0, "ext4", ""},
                 {vol2, appliance::kInternalVolume, 0, 0, "ext4", ""}};
    d.shares = {{"homes", "", vol2 + "/homes", 0, "", "", "", "", ""}};
    ASSERT_EQ(0, d.Save());

    std::string volume = "old";
    ASSERT_EQ(0, GetDBVolume(volume)); // no db-path.conf: the volume of "homes"
    EXPECT_EQ(vol2, volume);
    EXPECT_EQ("db-vol=" + vol2 + "\n", ReadText(DbPathConfPath()));

    WriteText(DbPathConfPath(), "db-vol=\"\"\n"); // present but empty: no fallback
    ASSERT_EQ(0, GetDBVolume(volume));
    EXPECT_EQ("", volume);
    WriteText(DbPathConfPath(), "other=1\n"); // key absent: empty too
    ASSERT_EQ(0, GetDBVolume(volume));
    EXPECT_EQ("", volume);

    ASSERT_EQ(0, SetDBVolume(root.Under("/volume1")));
    ASSERT_EQ(0, GetDBVolume(volume));
    EXPECT_EQ(root.Under("/volume1"), volume);

    // Present but unreadable: the "homes" fallback, written back.
    WriteText(DbPathConfPath(), "db-vol=/elsewhere\n");
    // The failure takes effect only once the description is saved. The file names /elsewhere, so
    // getting volume2 shows that the fallback was used.
    d.failures["VLIBCFileGetKeyValue"] = 0x0900;
    ASSERT_EQ(0, d.Save());
    ASSERT_EQ(0, GetDBVolume(volume));
    EXPECT_EQ(vol2, volume);
    d.failures.clear();
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ("db-vol=" + vol2 + "\n", ReadText(DbPathConfPath()));

    // No file and no usable "homes": -1.
    fs::remove(DbPathConfPath());
    // Two separate reasons make "homes" unusable: a home service that is not local, and a missing
    // share. The first is undone before the second is tried, and neither may leave a db-path.conf
    // behind.
    d.home_service.local = false;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, GetDBVolume(volume));
    d.home_service.local = true;
    d.shares.clear();
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, GetDBVolume(volume));
    EXPECT_FALSE(fs::exists(DbPathConfPath()));

    d.failures["VLIBCFileSetKeyValue"] = 0x0900;
    ASSERT_EQ(0, d.Save());
    EXPECT_EQ(-1, SetDBVolume(vol2));
}

// GetEnableStatus needs both the marker and the status file; without either it says "disabled" and
// still returns 0. Only a status file lacking its key gives -1 and "error". IsEnableDone does not
// depend on the marker: in the third case it is true although the package is disabled.
TEST(PackageState, EnableStatusAndVersion)
{
    PackageRoot root;
    std::string status;
    struct Case {
        bool enabled;
        const char* file; // null: no enable_status
        int result;
        const char* status;
        bool done;
    } cases[] = {
        {true, "status=\"done\"\n", 0, "done", true},
        {true, "status=\"installing\"\n", 0, "installing", false},
        {false, "status=\"done\"\n", 0, "disabled", true},
        {true, nullptr, 0, "disabled", false},
        {true, "other=1\n", -1, "error", false},
    };
    for (const Case& c : cases) {
        // Both files are cleared first, since a case without one would otherwise see what the
        // previous case wrote.
        fs::remove(EnabledMarkerPath());
        fs::remove(EnableStatusPath());
        if (c.enabled)
            WriteText(EnabledMarkerPath(), "");
        if (c.file)
            WriteText(EnableStatusPath(), c.file);
        EXPECT_EQ(c.enabled, IsPackageEnabled());
        EXPECT_EQ(c.result, GetEnableStatus(status)) << c.status;
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.done, IsEnableDone()) << c.status;
    }

    // An empty version is not remembered, but the first one found is. That memory belongs to the
    // process, not the scratch root, so another test in this program that read a version earlier
    // would break this expectation.
    EXPECT_EQ("", GetPackageVersion()); // no INFO yet: read again next time
    WriteText(PackageInfoPath(), "package=\"Tarnwell\"\nversion=\"3.1.0-0420\"\n");
    EXPECT_EQ("3.1.0-0420", GetPackageVersion());
    WriteText(PackageInfoPath(), "version=\"9\"\n");
    EXPECT_EQ("3.1.0-0420", GetPackageVersion()); // kept for the process
}
