#include "pkgctl/service_control.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/eventlog.h"
#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/process.h"
#include "foundation/child_process.h"
#include "foundation/dir_read.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/process_facts.h"
#include "foundation/syslog_line.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/disk_full_freeze.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/package_stores.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kComponent = "service_ctrl_debug";
const char* const kSourceName = "service-ctrl";
const char* const kLineFormat = "%s=\"%s\"\n";
const char* const kRelayServiceName = "tarnwell";
// The updater, the daemons and the upgrade get this long to end after SIGTERM.
const int kStopWaitSeconds = 10;
// The port the sync server listens on when setting.conf cannot tell.
const int kDefaultServicePort = 6690;
// The platform error recorded when ForkExecWait fails.
const int kErrExecFailed = 0x2A00;
// The appliance event of a disabled package.
const unsigned int kServiceStoppedEvent = 0x11B01051;
// A process of a pid file whose writer is not named, started this much
// after the file was written, is not taken for the writer: the start time
// is known only to about a second.
const double kStartTimeSlackSeconds = 2.0;
// The largest forward step of the clock taken as possible between the
// writing of such a pid file and now. The appliance keeps its clock in a
// battery-backed RTC, so the step at boot is seconds; five minutes covers
// an RTC that drifted for months. Larger would keep the common case (an
// upgrade cut short by a power loss, the box up again minutes later, its
// pid taken by a daemon started at boot) undecided for good.
const double kClockStepAllowanceSeconds = 5 * 60.0;
// The kernel keeps this many bytes of a program's name.
const std::size_t kKernelNameMax = 15;
// Programs that run a script named by their first plain argument ("env"
// runs the interpreter named so); versions such as "python3.11" count.
const char* const kInterpreters[] = {"sh", "bash", "dash", "ash", "env", "python", "perl"};

// The daemons stopped by StopService, in their stop order; each one's pid
// file is "/var/run/<name>.pid".
const char* const kDaemons[] = {"peerlinkd", "catalogd", "dirtwind", "gatewardd", "sweepd", "memokeepd"};
// The sync-folder daemon: its pid file is named so, its writer is not fixed.
const char* const kSyncFolderDaemon = "dirtwind";

// The programs that write `pid_file` (header comment); false for a pid
// file whose writer the package does not name.
bool ProgramsOfPidFile(const std::string& pid_file, std::vector<std::string>& programs)
{
    programs.clear();
    for (const char* daemon : kDaemons) {
        if (DaemonPidPath(daemon) != pid_file)
            continue;
        programs.push_back(PackageDaemonPath(daemon));
        if (std::strcmp(daemon, kSyncFolderDaemon) != 0)
            return true;
        FSDirHandle folder;
        if (FSOpenDir(PackageDaemonFolder(), 0, folder) < 0)
            return true;
        FSDirEntry entry;
        while (FSReadDir(folder, entry) == 1)
            if (entry.name != "." && entry.name != "..")
                programs.push_back(PackageDaemonPath(entry.name.c_str()));
        FSCloseDir(folder);
        return true;
    }
    return false;
}

bool IsInterpreter(const std::string& path)
{
    std::string name = BaseName(path);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    for (const char* interpreter : kInterpreters)
        if (name == interpreter)
            return true;
    return false;
}

// The program a command line names: argv[0], or for an interpreter the
// first argument after it and its options ("env python3 -u script").
std::string ProgramOfCommandLine(const std::vector<std::string>& arguments)
{
    std::size_t at = 0;
    while (at < arguments.size() && IsInterpreter(arguments[at])) {
        ++at;
        while (at < arguments.size() && !arguments[at].empty() && arguments[at][0] == '-')
            ++at;
    }
    if (at < arguments.size())
        return arguments[at];
    return arguments.empty() ? std::string() : arguments[0];
}

// The process `pid` runs `program` (header comment).
bool RunsProgram(pid_t pid, const ProcessFacts& facts, const std::string& program)
{
    const std::string name = BaseName(program);
    return facts.comm == name.substr(0, kKernelNameMax) || facts.exe_name == name ||
           BaseName(ProgramOfCommandLine(facts.arguments)) == name || ProcessRunsFile(pid, program);
}

// Who holds the pid a pid file names.
enum class PidHolder {
    kNone,    // no process, or a zombie: the daemon has ended
    kWriter,  // the process that wrote the pid file
    kOther,   // a live process of none of the file's programs
    kStale,   // the writer is not named, and the process cannot be it
    kUnsure,  // the writer is not named, and the process may be it after a clock step
};

// For a pid file whose writer is not named (header comment); `why` says
// what decided a holder other than the writer.
PidHolder HolderByDate(const std::string& pid_file, const ProcessFacts& facts, std::string& why)
{
    struct stat st;
    if (stat(pid_file.c_str(), &st) != 0) {
        why = "the file's date cannot be read";
        return PidHolder::kUnsure;
    }
    const double boot = BootTime();
    if (boot <= 0) {
        why = "the boot time cannot be read";
        return PidHolder::kUnsure;
    }
    const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    // No process outlives a reboot.
    if (written < boot - kClockStepAllowanceSeconds) {
        why = "the file dates from before this boot";
        return PidHolder::kStale;
    }
    const double lead = facts.start_time - written;
    why = "it started " + std::to_string(static_cast<long long>(lead)) + " s after the file was written";
    if (lead > kClockStepAllowanceSeconds)
        return PidHolder::kStale;
    if (lead > kStartTimeSlackSeconds)
        return PidHolder::kUnsure;
    return PidHolder::kWriter;
}

PidHolder HolderOfPid(const std::string& pid_file, pid_t pid, ProcessFacts& facts, std::string& why)
{
    if (!ReadProcessFacts(pid, facts) || facts.state == 'Z')
        return PidHolder::kNone;
    std::vector<std::string> programs;
    if (!ProgramsOfPidFile(pid_file, programs))
        return HolderByDate(pid_file, facts, why);
    for (const std::string& program : programs)
        if (RunsProgram(pid, facts, program))
            return PidHolder::kWriter;
    return PidHolder::kOther;
}

void RemovePidFile(const std::string& pid_file) { unlink(pid_file.c_str()); }

void SetEnableFlag(const char* value, int line, const char* failure_format)
{
    const std::string conf = SettingConfPath();
    if (VLIBCFileSetKeyValue(conf.c_str(), "pelq_enable", value, kLineFormat) < 0)
        Logger::Log(3, kComponent, failure_format, line, conf.c_str());
}

// Runs a program through the platform's runner; a negative result logs
// `failure` (a format with the line) and gives -1.
int RunProgram(const std::string& program, const char* arg1, const char* arg2, int line,
               const char* failure)
{
    if (VLIBCExec(program.c_str(), arg1, arg2, nullptr, nullptr) < 0) {
        Logger::Log(3, kComponent, failure, line);
        return -1;
    }
    return 0;
}

// The folder of a path: the text before its last "/" (the whole path
// when it has none).
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// The activity-log entry of a stopped service; failures go to the system log.
void LogServiceStopped()
{
    std::string volume;
    if (GetDBVolume(volume) < 0 || volume.empty()) {
        SyslogLine(kSourceName, __LINE__, "cannot get conf vol");
        return;
    }
    if (db::LogManager::Initialize(volume + "/@tarnwell/@sync") < 0) {
        SyslogLine(kSourceName, __LINE__, "Failed to initialize log db");
        return;
    }
    db::Log entry;
    entry.type = 0;
    entry.p_args = {"0"};
    if (db::LogManager::InsertLog(entry) < 0) {
        SyslogLine(kSourceName, __LINE__, "Failed to write pelq enable log");
        return;
    }
    db::LogManager::Destroy();
}

}  // namespace

int StopDaemon(const std::string& pid_file, int wait_seconds)
{
    const pid_t pid = VLIBCReadPidFile(pid_file.c_str());
    if (pid <= 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Failed to read '%s'\n", __LINE__,
                    pid_file.c_str());
        return -1;
    }
    ProcessFacts facts;
    std::string why;
    switch (HolderOfPid(pid_file, pid, facts, why)) {
    case PidHolder::kWriter:
        break;
    case PidHolder::kNone:
        RemovePidFile(pid_file);
        return 0;
    case PidHolder::kOther:
        // Maybe the pid used again, maybe the daemon run in a way not
        // recognised: the file may be the only record of a running daemon.
        Logger::Log(4, kComponent,
                    "[WARNING] service-ctrl(%d): '%s' names pid %d, which runs '%s' (%s), not a program "
                    "of that pid file: not signalled, pid file kept\n",
                    __LINE__, pid_file.c_str(), static_cast<int>(pid), facts.comm.c_str(),
                    facts.exe_path.c_str());
        return 0;
    case PidHolder::kStale:
        Logger::Log(4, kComponent,
                    "[WARNING] service-ctrl(%d): '%s' names pid %d ('%s'), which cannot be its writer (%s): "
                    "not signalled, stale pid file removed\n",
                    __LINE__, pid_file.c_str(), static_cast<int>(pid), facts.comm.c_str(), why.c_str());
        RemovePidFile(pid_file);
        return 0;
    case PidHolder::kUnsure:
        Logger::Log(4, kComponent,
                    "[WARNING] service-ctrl(%d): '%s' names pid %d ('%s'), which may be its writer after a "
                    "step of the clock (%s): not signalled, pid file kept\n",
                    __LINE__, pid_file.c_str(), static_cast<int>(pid), facts.comm.c_str(), why.c_str());
        return 0;
    }
    if (kill(pid, SIGTERM) != 0) {
        if (errno == ESRCH) {
            RemovePidFile(pid_file);
            return 0;
        }
        const int error = errno;
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): kill: %s (%d)\n", __LINE__, strerror(error),
                    error);
        return -1;
    }
    if (wait_seconds == 0)
        return 0;
    for (int probe = 0; probe < wait_seconds; ++probe) {
        // A zombie has ended already; only its parent's reaping is missing.
        ProcessFacts facts;
        if ((kill(pid, 0) != 0 && errno == ESRCH) || !ReadProcessFacts(pid, facts) || facts.state == 'Z') {
            RemovePidFile(pid_file);
            return 0;
        }
        sleep(1);
    }
    Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): daemon will now be killed (%d, %s)\n", __LINE__,
                static_cast<int>(pid), pid_file.c_str());
    kill(pid, SIGKILL);
    RemovePidFile(pid_file);
    return 0;
}

int StopService()
{
    SetEnableFlag("0", __LINE__, "[ERROR] service-ctrl(%d): failed to set pelq_enable=0 in %s (skipping)\n");

    const std::string upgrade_mark = UpgradeMarkPath();
    bool any = access(upgrade_mark.c_str(), F_OK) == 0;
    for (const char* daemon : kDaemons)
        any = any || access(DaemonPidPath(daemon).c_str(), F_OK) == 0;
    if (!any)
        return 0;

    StopDaemon(upgrade_mark, kStopWaitSeconds);
    for (const char* daemon : kDaemons)
        StopDaemon(DaemonPidPath(daemon), 0);
    for (const char* daemon : kDaemons)
        StopDaemon(DaemonPidPath(daemon), kStopWaitSeconds);

    RemoveFreezeList(FreezeListPath());
    RemoveFreezeList(OldFreezeListPath());
    UnregisterRelayService();
    LogServiceStopped();
    QOVALogSet1(1, 1, kServiceStoppedEvent, "Tarnwell", "", "", "");
    // A mark left in place keeps the stores shut: the package is not usable.
    if (IsUpgrading() != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] service-ctrl(%d): the upgrade mark '%s' stays (see above), so the stores stay "
                    "shut; remove it once no upgrade runs\n",
                    __LINE__, upgrade_mark.c_str());
        return -1;
    }
    return 0;
}

int StartService()
{
    SetEnableFlag("1", __LINE__, "[ERROR] service-ctrl(%d): failed to set pelq_enable=1 in %s (skipping)\n");
    const char* user = std::getenv("QOVAPKG_USERNAME");
    return VLIBCExec(UpdaterPath().c_str(), user, nullptr, nullptr, nullptr) < 0 ? -1 : 0;
}

int StopPeerLink()
{
    if (StopDaemon(DaemonPidPath("peerlinkd"), kStopWaitSeconds) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Failed to stop client daemon\n", __LINE__);
        return -1;
    }
    return 0;
}

int StartPeerLink()
{
    return RunProgram(PackageDaemonPath("peerlinkd"), nullptr, nullptr, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start client daemon\n");
}

int RestartPeerLink()
{
    if (StopPeerLink() < 0)
        return -1;
    return StartPeerLink();
}

int StartCleanerDaemon(const std::string& user_db_path)
{
    const std::string root = FolderOf(user_db_path);
    return RunProgram(PackageDaemonPath("sweepd"), root.c_str(), nullptr, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start cleaner daemon\n");
}

int StartCacheDaemon()
{
    return RunProgram(PackageDaemonPath("memokeepd"), nullptr, nullptr, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start cache daemon\n");
}

int StartAuthDaemon()
{
    return RunProgram(PackageDaemonPath("gatewardd"), nullptr, nullptr, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start auth daemon\n");
}

int StartIndexDaemon()
{
    return RunProgram(PackageDaemonPath("catalogd"), nullptr, nullptr, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start index daemon\n");
}

int RegisterRelayService()
{
    return RunProgram(RelayDaemonPath(), "-a", kRelayServiceName, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start relay daemon\n");
}

int UnregisterRelayService()
{
    return RunProgram(RelayDaemonPath(), "-r", kRelayServiceName, __LINE__,
                      "[ERROR] service-ctrl(%d): Failed to start relay daemon\n");
}

int StartSyncServer(const std::string& user_db_path, const std::string& user_name)
{
    int port = kDefaultServicePort;
    if (GetPort(port) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Failed get pelq_port in %s, just use 6690\n",
                    __LINE__, SettingConfPath().c_str());
        port = kDefaultServicePort;
    }
    const std::vector<std::string> argv = {PackageDaemonPath("mirrord"), "-c", FolderOf(user_db_path), "-p",
                                           std::to_string(port), "-u", user_name};
    if (ForkExecWait(argv) < 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Failed to start mirrord daemon\n", __LINE__);
        return -1;
    }
    return 0;
}

int ForkExecWait(const std::vector<std::string>& argv)
{
    ChildOptions options;
    options.stdin_fd = options.stdout_fd = options.stderr_fd = ChildOptions::kNullFd;
    options.close_other_fds = true;  // the platform's lock files among them
    options.new_session = true;
    options.work_dir = "/";
    options.replace_env = true;
    // TARNWELL_ROOT keeps a simulated appliance's child on the same appliance.
    for (const char* name : {"PATH", "TARNWELL_ROOT"})
        if (const char* value = std::getenv(name))
            options.env.push_back(std::string(name) + "=" + value);

    DefaultSigchldScope waitable;
    int result = -1;
    const pid_t pid = StartChild(argv, options);
    if (pid >= 0) {
        result = WaitChild(pid);
        if (result == -2)
            result = errno == ECHILD ? 0 : -1;
    }
    if (result == -1)
        VLIBCErrSetEx(kErrExecFailed, kSourceName, __LINE__);
    return result;
}

int StopUserClients(const std::list<std::string>& user_names)
{
    for (const std::string& name : user_names) {
        if (name.find('/') != std::string::npos) {
            Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): Can't stop user %s!", __LINE__, name.c_str());
            continue;
        }
        const std::string pid_file = UserClientPidPath(name);
        ProcessFacts facts;
        std::string why;
        if (!IsDaemonAlive(pid_file) ||
            HolderOfPid(pid_file, VLIBCReadPidFile(pid_file.c_str()), facts, why) != PidHolder::kWriter)
            continue;
        if (VLIBCProcSignalByPidFile(pid_file.c_str(), SIGKILL) < 0)
            Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): Can't stop user %s!", __LINE__, name.c_str());
    }
    return 0;
}
