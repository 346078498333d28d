#include "pkgctl/service_control.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/eventlog.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/package_stores.h"
#include "support/command_output.h"
#include "support/scratch_root.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A package on <root>/volume1 with empty stores, and programs that record
// how they were run.
struct Package : ScratchRoot {
    std::string volume = Under("/volume1");
    std::string record = Under("/runs");
    Package()
    {
        fs::create_directories(volume + "/@tarnwell/@sync");
        fs::create_directories(PackagePath("/etc"));
        EXPECT_EQ(0, SetDBVolume(volume));
    }

    // A program at `path` that appends its name and arguments, one per
    // line, and a blank line to the record, then exits with `status`.
    void RecordingProgram(const std::string& path, int status = 0)
    {
        WriteText(path, "#!/bin/sh\n{ printf '%s\\n' \"$(basename \"$0\")\" \"$@\"; echo; } >> '" + record +
                            "'\nexit " + std::to_string(status) + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string Runs() { return ReadText(record); }
};

// A child process whose kernel name is `name` (a link of that name to
// /bin/sh in `folder`, a scratch folder when "") that runs `setup`, then
// writes its pid to `pid_file` (or, when that is "", to a scratch file) and
// sleeps in short steps until ended.
struct NamedProcess {
    pid_t pid = -1;
    NamedProcess(const Package& package, const std::string& name, const std::string& setup,
                 const std::string& pid_file, const std::string& folder = "")
    {
        const std::string program = (folder.empty() ? package.Under("/bin") : folder) + "/" + name;
        fs::create_directories(fs::path(program).parent_path());
        if (!fs::exists(program))
            fs::create_symlink("/bin/sh", program);
        const std::string ready = pid_file.empty() ? package.Under("/ready-" + name) : pid_file;
        fs::remove(ready);
        fs::create_directories(fs::path(ready).parent_path());
        const std::string script = setup + "\necho $$ > '" + ready + "'\nwhile :; do sleep 0.1; done";
        pid = fork();
        if (pid == 0) {
            execl(program.c_str(), name.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1000 && ReadText(ready).empty(); ++i)
            usleep(10000);
    }
    // Reaps it: the signal that ended it, 0 when it exited, -1 still running
    // (with `wait`, after kEndWaitSeconds: a process nobody signalled fails
    // the test instead of holding it).
    int EndSignal(bool wait = true)
    {
        static const int kEndWaitSeconds = 60;  // far beyond a loaded machine's delay
        int status = 0;
        for (int i = 0; waitpid(pid, &status, WNOHANG) != pid; ++i) {
            if (!wait || i == kEndWaitSeconds * 100)
                return -1;
            usleep(10000);
        }
        pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    ~NamedProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

const char* const kSleeps = "";
const char* const kIgnoresTerm = "trap '' TERM";

// A `sleep` (by default one that has nothing to do with the package) run
// as `program` (a link to sleep's program, when not "sleep" itself) under
// the kernel name and argv[0] of that link; ended when it goes. With
// `wanted_pid`, at that pid when the kernel gives it (pid stays -1 when it
// did not in kPidTries forks: other processes take pids meanwhile).
struct UnrelatedProcess {
    static const int kPidTries = 100;
    pid_t pid = -1;
    explicit UnrelatedProcess(const std::string& program = "sleep", pid_t wanted_pid = 0)
    {
        const std::string name = fs::path(program).filename();
        if (program != "sleep" && !fs::exists(fs::symlink_status(program))) {
            fs::create_directories(fs::path(program).parent_path());
            std::string sleep_program = CommandOutput("command -v sleep");
            sleep_program.pop_back();  // its line end
            fs::create_symlink(sleep_program, program);
        }
        for (int tries = 0; tries < kPidTries; ++tries) {
            // The kernel gives the next pid after the last one it gave.
            if (wanted_pid > 0)
                WriteText("/proc/sys/kernel/ns_last_pid", std::to_string(wanted_pid - 1));
            pid = fork();
            if (pid == 0) {
                if (wanted_pid > 0 && getpid() != wanted_pid)
                    _exit(0);
                execlp(program.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (wanted_pid <= 0 || pid == wanted_pid)
                break;
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (pid < 0)
            return;
        // Until the exec is done the child still carries this program.
        for (int i = 0; i < 1000 && ReadText("/proc/" + std::to_string(pid) + "/comm") != name + "\n"; ++i)
            usleep(10000);
    }
    bool Alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // Ends it with SIGKILL and tells what ended it: SIGTERM when that was
    // sent to it before (sleep keeps the default action, and the kernel
    // settles a process's end as a fatal signal is sent, whether or not it
    // has been scheduled since), else SIGKILL.
    int KilledBy()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    ~UnrelatedProcess()
    {
        if (pid > 0)
            KilledBy();
    }
};

// Dates `path` `seconds` back (ahead when negative), as a step of the
// clock since it was written would.
void DateBack(const std::string& path, int seconds)
{
    const time_t when = time(nullptr) - seconds;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

}  // namespace

TEST(ServiceControl, StopDaemonTrustsOnlyTheProcessThePidFileNames)
{
    Package package;
    const std::string pid_file = DaemonPidPath("peerlinkd");

    EXPECT_EQ(-1, StopDaemon(pid_file, 0));  // missing
    WriteText(pid_file, "garbage\n");
    EXPECT_EQ(-1, StopDaemon(pid_file, 0));
    EXPECT_TRUE(fs::exists(pid_file));  // an unreadable pid file stays

    {
        // A pid file naming a process of another program (its pid used
        // again): never signalled, and the stale pid file goes.
        UnrelatedProcess other(package.Under("/bin/sleeper"));
        WriteText(pid_file, std::to_string(other.pid) + "\n");
        EXPECT_EQ(0, StopDaemon(pid_file, 0));
        EXPECT_FALSE(fs::exists(pid_file));
        EXPECT_EQ(SIGKILL, other.KilledBy());
    }
    for (int seconds : {10, 3600, 86400}) {
        // A pid file dated before its daemon started (the clock stepped
        // forward since it was written, or the file was dated back): still
        // the daemon's, stopped.
        NamedProcess daemon(package, "peerlinkd", kSleeps, pid_file);
        DateBack(pid_file, seconds);
        ASSERT_EQ(0, StopDaemon(pid_file, 0)) << seconds;
        EXPECT_EQ(SIGTERM, daemon.EndSignal()) << seconds;
    }
    {
        // The daemon itself: SIGTERM only; its pid file stays with wait 0.
        NamedProcess daemon(package, "peerlinkd", kSleeps, pid_file);
        EXPECT_EQ(0, StopDaemon(pid_file, 0));
        EXPECT_EQ(SIGTERM, daemon.EndSignal());
        EXPECT_TRUE(fs::exists(pid_file));
        EXPECT_EQ(0, StopDaemon(pid_file, 0));  // now gone: the file goes too
        EXPECT_FALSE(fs::exists(pid_file));
    }
    {
        // With a wait: gone after SIGTERM, file removed, no SIGKILL.
        NamedProcess daemon(package, "peerlinkd", kSleeps, pid_file);
        EXPECT_EQ(0, StopDaemon(pid_file, 5));
        EXPECT_EQ(SIGTERM, daemon.EndSignal());
        EXPECT_FALSE(fs::exists(pid_file));
    }
    {
        // Deaf to SIGTERM: killed after the wait.
        NamedProcess stubborn(package, "peerlinkd", kIgnoresTerm, pid_file);
        EXPECT_EQ(0, StopDaemon(pid_file, 1));
        EXPECT_EQ(SIGKILL, stubborn.EndSignal());
        EXPECT_FALSE(fs::exists(pid_file));
    }
}

TEST(ServiceControl, StopServiceWithNothingRunningOnlyClearsTheFlag)
{
    Package package;
    package.RecordingProgram(RelayDaemonPath());
    WriteText(FreezeListPath(), "5\n");
    EXPECT_EQ(0, StopService());
    EXPECT_EQ(ReadText(SettingConfPath()), "pelq_enable=\"0\"\n");
    EXPECT_TRUE(fs::exists(FreezeListPath()));
    EXPECT_EQ(package.Runs(), "");
    EXPECT_FALSE(fs::exists(appliance::EventLogPath()));
}

TEST(ServiceControl, StopServiceStopsEveryDaemonAndRecordsIt)
{
    Package package;
    package.RecordingProgram(RelayDaemonPath());
    WriteText(FreezeListPath(), "0\n");
    WriteText(OldFreezeListPath(), "0\n");
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    WriteText(UpgradeMarkPath(), std::to_string(gone) + "\n");
    NamedProcess client(package, "peerlinkd", kSleeps, DaemonPidPath("peerlinkd"));
    NamedProcess cleaner(package, "sweepd", kSleeps, DaemonPidPath("sweepd"));
    WriteText(DaemonPidPath("memokeepd"), "garbage\n");

    EXPECT_EQ(0, StopService());
    EXPECT_EQ(SIGTERM, client.EndSignal());
    EXPECT_EQ(SIGTERM, cleaner.EndSignal());
    for (const std::string& path : {UpgradeMarkPath(), DaemonPidPath("peerlinkd"), DaemonPidPath("sweepd"),
                                    FreezeListPath(), OldFreezeListPath()})
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(DaemonPidPath("memokeepd")));  // unreadable: stays
    EXPECT_EQ(package.Runs(), "bridgerd\n-r\ntarnwell\n\n");
    EXPECT_EQ(CommandOutput("sqlite3 '" + package.volume +
                            "/@tarnwell/@sync/log-db.sqlite' 'SELECT type, s_args, p_args FROM log'"),
              "0|[]|[\"0\"]\n");
    EXPECT_EQ(ReadText(appliance::EventLogPath()),
              "{\"category\":1,\"code\":296751185,\"level\":1,\"texts\":[\"Tarnwell\",\"\",\"\",\"\"]}\n");
}

TEST(ServiceControl, StartOperationsRunTheirPrograms)
{
    Package package;
    for (const char* daemon : {"peerlinkd", "sweepd", "memokeepd", "gatewardd", "catalogd", "mirrord"})
        package.RecordingProgram(PackageDaemonPath(daemon));
    package.RecordingProgram(RelayDaemonPath());
    package.RecordingProgram(UpdaterPath());
    setenv("QOVAPKG_USERNAME", "pkg-admin", 1);

    struct Case {
        const char* what;
        int (*run)();
        const char* runs;
    };
    const Case cases[] = {
        {"start service", StartService, "fetchsvc\npkg-admin\n\n"},
        {"client", StartPeerLink, "peerlinkd\n\n"},
        {"cleaner", [] { return StartCleanerDaemon("/volume1/@tarnwell/@sync/user-db.sqlite"); },
         "sweepd\n/volume1/@tarnwell/@sync\n\n"},
        {"cache", StartCacheDaemon, "memokeepd\n\n"},
        {"auth", StartAuthDaemon, "gatewardd\n\n"},
        {"index", StartIndexDaemon, "catalogd\n\n"},
        {"register", RegisterRelayService, "bridgerd\n-a\ntarnwell\n\n"},
        {"unregister", UnregisterRelayService, "bridgerd\n-r\ntarnwell\n\n"},
        {"sync server", [] { return StartSyncServer("/v/@tarnwell/@sync/user-db.sqlite", "alice"); },
         "mirrord\n-c\n/v/@tarnwell/@sync\n-p\n6690\n-u\nalice\n\n"},
    };
    for (const Case& c : cases) {
        fs::remove(package.record);
        EXPECT_EQ(0, c.run()) << c.what;
        EXPECT_EQ(package.Runs(), c.runs) << c.what;
    }
    EXPECT_EQ(ReadText(SettingConfPath()), "pelq_enable=\"1\"\npelq_port=\"6690\"\n");

    unsetenv("QOVAPKG_USERNAME");
    fs::remove(package.record);
    ASSERT_EQ(0, SetPort(7001));
    EXPECT_EQ(0, StartService());
    EXPECT_EQ(0, StartSyncServer("user-db.sqlite", "bob"));
    EXPECT_EQ(package.Runs(), "fetchsvc\n\nmirrord\n-c\nuser-db.sqlite\n-p\n7001\n-u\nbob\n\n");

    // Missing programs: every start fails.
    fs::remove_all(PackagePath("/target"));
    fs::remove(RelayDaemonPath());
    for (const Case& c : cases)
        EXPECT_EQ(-1, c.run()) << c.what;
}

TEST(ServiceControl, SyncServerPortFallsBackWhenTheSettingsLockCannotBeHad)
{
    Package package;
    package.RecordingProgram(PackageDaemonPath("mirrord"));
    ASSERT_EQ(0, SetPort(7001));
    fs::remove(SettingLockPath());
    fs::create_directories(SettingLockPath());  // a folder cannot be opened for writing
    EXPECT_EQ(0, StartSyncServer("/v/user-db.sqlite", "alice"));
    EXPECT_EQ(package.Runs(), "mirrord\n-c\n/v\n-p\n6690\n-u\nalice\n\n");
}

TEST(ServiceControl, ForkExecWaitReportsWhatTheChildDid)
{
    Package package;
    const std::string probe = package.Under("/probe");
    setenv("TW_PROBE", "secret", 1);
    const std::string script = "{ pwd; echo \"[$TW_PROBE]\"; test -n \"$TARNWELL_ROOT\" && echo root; "
                               "ls /proc/self/fd | wc -l; } > '" + probe + "'; exit 3";
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    sigaction(SIGCHLD, &ignore, &before);  // waiting must work all the same

    EXPECT_EQ(3, ForkExecWait({"/bin/sh", "-c", script}));
    // In "/", without the caller's environment but with the system root, and
    // with only the three standard descriptors (and the listing's own).
    EXPECT_EQ(ReadText(probe), "/\n[]\nroot\n4\n");
    EXPECT_EQ(-1, ForkExecWait({"/bin/sh", "-c", "kill -KILL $$"}));
    EXPECT_EQ(-1, ForkExecWait({package.Under("/no/such/program")}));
    EXPECT_EQ(0x2A00, VLIBCErrGet());

    sigaction(SIGCHLD, &before, nullptr);
    unsetenv("TW_PROBE");
}

TEST(ServiceControl, StopUserClientsKillsOnlyRunningClientsByPlainNames)
{
    Package package;
    fs::create_directories(package.Under("/var/run/TarnwellClient_bob"));
    NamedProcess alice(package, "client", kSleeps, UserClientPidPath("alice"));
    NamedProcess sneaky(package, "client", kSleeps, package.Under("/var/run/TarnwellClient_bob/x.pid"));
    WriteText(UserClientPidPath("carol"), "999999999\n");

    EXPECT_EQ(0, StopUserClients({"alice", "bob/x", "carol", "nobody"}));
    EXPECT_EQ(SIGKILL, alice.EndSignal());
    EXPECT_EQ(-1, sneaky.EndSignal(false));
}

TEST(ServiceControl, SyncFolderDaemonsPidFileCountsForAnyOfThePackagesDaemons)
{
    Package package;
    const std::string pid_file = DaemonPidPath("dirtwind");
    const std::string sbin = PackageDaemonFolder();
    {
        // Another of the package's daemon programs wrote it: stopped.
        NamedProcess sync_server(package, "mirrord", kSleeps, pid_file, sbin);
        ASSERT_EQ(0, StopDaemon(pid_file, 5));
        EXPECT_EQ(SIGTERM, sync_server.EndSignal());
        EXPECT_FALSE(fs::exists(pid_file));
    }
    {
        // The program named after the pid file, wherever it lies; dated back.
        NamedProcess daemon(package, "dirtwind", kSleeps, pid_file);
        DateBack(pid_file, 3600);
        ASSERT_EQ(0, StopDaemon(pid_file, 5));
        EXPECT_EQ(SIGTERM, daemon.EndSignal());
    }
    {
        // The program of another daemon does not count for a daemon's own
        // pid file: not signalled (not even late), stale pid file gone.
        UnrelatedProcess index_daemon(sbin + "/catalogd");
        WriteText(DaemonPidPath("peerlinkd"), std::to_string(index_daemon.pid) + "\n");
        EXPECT_EQ(0, StopDaemon(DaemonPidPath("peerlinkd"), 0));
        EXPECT_TRUE(index_daemon.Alive());
        EXPECT_EQ(SIGKILL, index_daemon.KilledBy());
        EXPECT_FALSE(fs::exists(DaemonPidPath("peerlinkd")));
    }
    fs::remove(sbin + "/catalogd");  // a link to sleep: a sleep would run a package program
    for (const char* daemon : {"dirtwind", "sweepd"}) {
        // A live process of no package program: a pid used again. Left
        // alone; its stale pid file goes.
        UnrelatedProcess sleeper;
        WriteText(DaemonPidPath(daemon), std::to_string(sleeper.pid) + "\n");
        EXPECT_EQ(0, StopDaemon(DaemonPidPath(daemon), 1)) << daemon;
        EXPECT_FALSE(fs::exists(DaemonPidPath(daemon))) << daemon;
        EXPECT_EQ(SIGKILL, sleeper.KilledBy()) << daemon;
    }
}

// A daemon is known however it runs, each case by one rule alone: its
// kernel name; its program's base name, also once the file was replaced or
// removed; its program's very file under another name; the script its
// interpreter runs, after options that take values and on a command line
// of any length; argv[0]. Every other shell case runs under another
// argv[0] ("worker").
TEST(ServiceControl, DaemonsAreKnownHoweverTheyRun)
{
    Package package;
    const std::string pid_file = DaemonPidPath("peerlinkd");
    const std::string program = PackageDaemonPath("peerlinkd");
    fs::create_directories(PackageDaemonFolder());
    const std::string shell = package.Under("/shell-copy");
    fs::copy_file(fs::canonical("/bin/sh"), shell);
    fs::permissions(shell, fs::perms::owner_all);

    // A shell that writes its pid file and waits; `renamed` names itself
    // "worker" first (as daemons name themselves), so that its kernel name
    // tells nothing.
    const std::string waits = "echo $$ > '" + pid_file + "'; while :; do sleep 0.1; done";
    const std::string renamed = "printf worker > /proc/$$/comm; " + waits;
    // A python daemon at the program's path: its kernel name and executable
    // are the interpreter's.
    const std::string script = "#!/usr/bin/env python3\nimport os, time\nwith open('" + pid_file +
                               "', 'w') as f:\n    f.write('%d\\n' % os.getpid())\nwhile True:\n    time.sleep(0.1)\n";
    const std::string long_value = "pad=" + std::string(5000, 'x');  // beyond one page of command line
    struct Case {
        const char* what;
        const char* before;  // shell run first (%P program, %S shell copy, %R scratch root)
        const char* file;    // the file run ("" : argv[0], looked up)
        std::vector<std::string> argv;
        const char* then;    // shell run once the daemon is up
    };
    const Case cases[] = {
        {"kernel name", "mkdir -p %R/named && ln -sf %S %R/named/peerlinkd", "%R/named/peerlinkd",
         {"worker", "-c", waits}, ""},
        {"program's base name elsewhere", "mkdir -p %R/elsewhere && cp %S %R/elsewhere/peerlinkd",
         "%R/elsewhere/peerlinkd", {"worker", "-c", renamed}, ""},
        {"program replaced", "cp %S %P", "%P", {"worker", "-c", renamed}, "cp %S %P.new && mv %P.new %P"},
        {"program removed", "cp %S %P", "%P", {"worker", "-c", renamed}, "rm %P"},
        {"program's file under another name", "cp %S %P && mkdir -p %R/elsewhere && ln -f %P %R/elsewhere/runner",
         "%R/elsewhere/runner", {"worker", "-c", renamed}, ""},
        {"argv[0]", "mkdir -p %R/elsewhere && cp %S %R/elsewhere/starter", "%R/elsewhere/starter",
         {"peerlinkd", "-c", renamed}, ""},
        {"python script through env", "", "", {program}, ""},
        {"python3 -u", "", "", {"python3", "-u", program}, ""},
        {"python3 -u -B", "", "", {"python3", "-u", "-B", program}, ""},
        {"python3 -X dev", "", "", {"python3", "-X", "dev", program}, ""},
        {"python3 -W ignore", "", "", {"python3", "-W", "ignore", program}, ""},
        {"a command line over 4096 bytes", "", "", {"python3", "-X", long_value, program}, ""},
    };
    const auto fill = [&](std::string text) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%P", program}, {"%S", shell},
                                          {"%R", package.Under("")}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 2, value);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(pid_file);
        fs::remove(program);
        if (c.argv.back() == program) {
            WriteText(program, script);
            fs::permissions(program, fs::perms::owner_all);
        }
        if (*c.before) {
            ASSERT_EQ(0, system(fill(c.before).c_str()));
        }
        const std::string file = fill(c.file);
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (const std::string& arg : c.argv)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            if (file.empty())
                execvp(argv[0], argv.data());
            else
                execv(file.c_str(), argv.data());
            _exit(127);
        }
        for (int i = 0; i < 1000 && ReadText(pid_file).empty(); ++i)
            usleep(10000);
        ASSERT_EQ(ReadText(pid_file), std::to_string(pid) + "\n");
        if (*c.then) {
            ASSERT_EQ(0, system(fill(c.then).c_str()));
        }

        EXPECT_EQ(0, StopDaemon(pid_file, 5));
        kill(pid, SIGKILL);  // a survivor fails the case rather than the run
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << std::hex << status;
        EXPECT_FALSE(fs::exists(pid_file));
    }
}

TEST(ServiceControl, UpgradeMarkCountsForALiveProcessThatPredatesIt)
{
    Package package;
    const std::string mark = UpgradeMarkPath();
    {
        // The upgrade: stopped, its mark removed.
        NamedProcess upgrade(package, "upgrade", kSleeps, mark);
        ASSERT_EQ(0, StopDaemon(mark, 5));
        EXPECT_EQ(SIGTERM, upgrade.EndSignal());
        EXPECT_FALSE(fs::exists(mark));
    }
    {
        // Started after the mark was written, by this clock: maybe a pid
        // used again, maybe a clock stepped forward. Not signalled, and the
        // mark stays (it keeps the stores closed); the stop fails.
        UnrelatedProcess later;
        WriteText(mark, std::to_string(later.pid) + "\n");
        DateBack(mark, 60);
        EXPECT_EQ(-1, StopDaemon(mark, 1));
        EXPECT_TRUE(later.Alive());
        EXPECT_TRUE(fs::exists(mark));
    }
}

// An upgrade cut short leaves its mark, and its pid goes to another
// process sooner or later. A mark that process cannot have written goes,
// and the stores open; one it may have written (a forward step of the
// clock of up to two days since the mark was written) stays, and the stop
// says it failed. The process is never signalled.
TEST(ServiceControl, AnUpgradeMarkLeftBehindNeverKeepsTheStoresShutSilently)
{
    Package package;
    package.RecordingProgram(RelayDaemonPath());
    const std::string mark = UpgradeMarkPath();
    struct Case {
        const char* what;
        int seconds_back;
        bool removed;
    };
    const Case cases[] = {
        {"dated three days back", 3 * 86400, true},
        {"dated ten hours back", 10 * 3600, false},
        {"dated an hour back", 3600, false},
        {"dated a minute back", 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnrelatedProcess sleeper;
        WriteText(mark, std::to_string(sleeper.pid) + "\n");
        DateBack(mark, c.seconds_back);
        EXPECT_EQ(c.removed ? 0 : -1, StopService());
        EXPECT_EQ(!c.removed, fs::exists(mark));
        EXPECT_EQ(c.removed ? 0 : -1, InitializeDB());
        DestroyDB();
        EXPECT_EQ(SIGKILL, sleeper.KilledBy());
        fs::remove(mark);
    }
    // A mark that names no process: kept, and the stop fails.
    WriteText(mark, "garbage\n");
    EXPECT_EQ(-1, StopService());
    EXPECT_TRUE(fs::exists(mark));
}

// What root saw of a mark decides before any date: a mark first seen in an
// earlier boot, or while another process (or none) held its pid, was not
// written by the process now at its pid, however recent its date.
TEST(ServiceControl, AnUpgradeMarkSeenBeforeIsJudgedByWhatWasSeen)
{
    Package package;
    package.RecordingProgram(RelayDaemonPath());
    const std::string mark = UpgradeMarkPath();
    {
        // First seen (by a request) in a boot before this one.
        UnrelatedProcess sleeper;
        WriteText(mark, std::to_string(sleeper.pid) + "\n");
        EXPECT_EQ(1, IsUpgrading());
        std::string record = ReadText(UpgradeMarkSightingPath());
        const std::string boot_id = ReadText("/proc/sys/kernel/random/boot_id").substr(0, 36);
        ASSERT_NE(record.find(boot_id), std::string::npos) << record;
        record.replace(record.find(boot_id), boot_id.size(), "00000000-0000-4000-8000-000000000000");
        WriteText(UpgradeMarkSightingPath(), record);
        EXPECT_EQ(0, StopService());
        EXPECT_FALSE(fs::exists(mark));
        EXPECT_EQ(0, InitializeDB());
        DestroyDB();
        EXPECT_EQ(SIGKILL, sleeper.KilledBy());
    }
    {
        // First seen when its upgrade had ended; then a process took its pid.
        pid_t gone = fork();
        if (gone == 0)
            _exit(0);
        waitpid(gone, nullptr, 0);
        WriteText(mark, std::to_string(gone) + "\n");
        EXPECT_EQ(-1, IsUpgrading());
        UnrelatedProcess sleeper("sleep", gone);
        if (sleeper.pid != gone)
            GTEST_SKIP() << "the kernel did not give pid " << gone << " again";
        EXPECT_EQ(1, IsUpgrading());
        EXPECT_EQ(0, StopService());
        EXPECT_FALSE(fs::exists(mark));
        EXPECT_EQ(SIGKILL, sleeper.KilledBy());
    }
}
