/*
 * Stops and starts the package's daemons and switches the whole package on or off. Daemon stops go
 * through StopJudged, which reads a pid file, lets JudgePidHolder decide whether the process at
 * that pid wrote it, and signals only a sure writer. StopService chains those stops with clean-up
 * and logging, while StartService only sets the flag and runs the updater. The single starts use
 * RunProgram, except the sync server, whose longer argument list goes through ForkExecWait. This
 * code keeps no state of its own between calls: pid files, setting.conf and the upgrade mark carry
 * it.
 */
#include "pkgctl/service_control.h"

#include "appliance/sdk/errors.h"
#include "appliance/sdk/eventlog.h"
#include "appliance/sdk/keyvalue.h"
#include "appliance/sdk/process.h"
#include "foundation/child_process.h"
#include "foundation/logger.h"
#include "foundation/path.h"
#include "foundation/process_facts.h"
#include "foundation/syslog_line.h"
#include "pkgctl/db/log_manager.h"
#include "pkgctl/disk_full_freeze.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/package_settings.h"
#include "pkgctl/package_stores.h"
#include "pkgctl/pid_file_holder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
// The daemons stopped by StopService, in their stop order; each one's pid
// file is "/var/run/<name>.pid".
const char* const kDaemons[] = {"peerlinkd", "catalogd", "dirtwind", "gatewardd", "sweepd", "memokeepd"};

// How a stop ended.
enum class StopOutcome {
    kDone,       // signalled, or found gone or not the writer (file removed)
    kFailed,     // the pid file unreadable, or a signal failed
    kUndecided,  // the holder may be the writer: not signalled, file kept
};

// The result of unlink is ignored, so a file that is already gone counts as removed.
void RemovePidFile(const std::string& pid_file) { unlink(pid_file.c_str()); }

// `line` is the caller's __LINE__, and `failure_format` must take a %d and then a %s, for that
// line and the path of setting.conf. A failed write is only logged, and the caller goes on either
// way.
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
    // Only a negative result is a failure; a positive one is passed over and becomes 0.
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
    // "/volume1/@tarnwell/@sync/user-db.sqlite" gives "/volume1/@tarnwell/@sync". A file directly
    // under the root, such as "/x", gives an empty string, as the cut is made at index 0.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// The activity-log entry of a stopped service; failures go to the system log.
void LogServiceStopped()
{
    std::string volume;
    // An empty volume must stop here, or the path below would become "/@tarnwell/@sync" on the
    // system partition.
    if (GetDBVolume(volume) < 0 || volume.empty()) {
        SyslogLine(kSourceName, __LINE__, "cannot get conf vol");
        return;
    }
    // The log is opened directly and not through InitializeDB, which refuses while an upgrade mark
    // exists; StopService gets here before it has checked whether the mark is gone.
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

namespace {

// With wait_seconds 0, kDone for a live writer says only that SIGTERM was sent. The pid file then
// stays, so that a later call can find the same process and wait for it; the two passes of
// StopService depend on this.
StopOutcome StopJudged(const std::string& pid_file, int wait_seconds)
{
    const pid_t pid = VLIBCReadPidFile(pid_file.c_str());
    // Zero and negative values must not reach kill, which takes 0 as the caller's own process
    // group and -1 as every process it may signal.
    if (pid <= 0) {
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): Failed to read '%s'\n", __LINE__,
                    pid_file.c_str());
        return StopOutcome::kFailed;
    }
    ProcessFacts facts;
    std::string why;
    // Only kWriter leaves this switch towards the signal; the other holders return. The judgement
    // is made just before the kill because the kernel may give the pid of an ended process to a
    // new one.
    switch (JudgePidHolder(pid_file, pid, facts, why)) {
    case PidHolder::kWriter:
        break;
    case PidHolder::kNone:
        RemovePidFile(pid_file);
        return StopOutcome::kDone;
    case PidHolder::kOther:
    case PidHolder::kStale:
        Logger::Log(4, kComponent,
                    "[WARNING] service-ctrl(%d): '%s' names pid %d, which runs '%s' (%s) and is not its "
                    "writer: %s. Not signalled; stale pid file removed\n",
                    __LINE__, pid_file.c_str(), static_cast<int>(pid), facts.comm.c_str(), facts.exe_path.c_str(),
                    why.c_str());
        RemovePidFile(pid_file);
        return StopOutcome::kDone;
    case PidHolder::kUnsure:
        Logger::Log(3, kComponent,
                    "[ERROR] service-ctrl(%d): '%s' names pid %d ('%s'), which may be its writer: %s. Not "
                    "signalled; pid file kept\n",
                    __LINE__, pid_file.c_str(), static_cast<int>(pid), facts.comm.c_str(), why.c_str());
        return StopOutcome::kUndecided;
    }
    if (kill(pid, SIGTERM) != 0) {
        // The process can end between the judgement and the signal. It is gone then, so this
        // counts as a successful stop.
        if (errno == ESRCH) {
            RemovePidFile(pid_file);
            return StopOutcome::kDone;
        }
        // Copied at once, as later calls may overwrite errno.
        const int error = errno;
        Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): kill: %s (%d)\n", __LINE__, strerror(error),
                    error);
        return StopOutcome::kFailed;
    }
    if (wait_seconds == 0)
        return StopOutcome::kDone;
    // Each round probes before it sleeps, so a process that ended quickly costs little or no wait.
    // With wait_seconds 10 the probes come at about 0 to 9 seconds, and SIGKILL follows after
    // about 10.
    for (int probe = 0; probe < wait_seconds; ++probe) {
        // A zombie has ended already; only its parent's reaping is missing.
        ProcessFacts facts;
        // Signal 0 delivers nothing and only tests the pid. A zombie still passes that test, which
        // is why its state is read too. Facts that can no longer be read also count as the end of
        // the process.
        if ((kill(pid, 0) != 0 && errno == ESRCH) || !ReadProcessFacts(pid, facts) || facts.state == 'Z') {
            RemovePidFile(pid_file);
            return StopOutcome::kDone;
        }
        sleep(1);
    }
    Logger::Log(3, kComponent, "[ERROR] service-ctrl(%d): daemon will now be killed (%d, %s)\n", __LINE__,
                static_cast<int>(pid), pid_file.c_str());
    // No probe follows, so kDone means here that SIGKILL was sent, not that the process was seen
    // to end.
    kill(pid, SIGKILL);
    RemovePidFile(pid_file);
    return StopOutcome::kDone;
}

}  // namespace

int StopDaemon(const std::string& pid_file, int wait_seconds)
{
    // kFailed and kUndecided both become -1. StopService calls StopJudged itself for the daemons
    // because it has to tell the two apart.
    return StopJudged(pid_file, wait_seconds) == StopOutcome::kDone ? 0 : -1;
}

int StopService()
{
    SetEnableFlag("0", __LINE__, "[ERROR] service-ctrl(%d): failed to set pelq_enable=0 in %s (skipping)\n");

    const std::string upgrade_mark = UpgradeMarkPath();
    bool any = access(upgrade_mark.c_str(), F_OK) == 0;
    for (const char* daemon : kDaemons)
        any = any || access(DaemonPidPath(daemon).c_str(), F_OK) == 0;
    // With no mark and no pid file there is nothing to stop, so only the flag has been written;
    // the relay, the activity log and the appliance event are left alone.
    if (!any)
        return 0;

    // The result is dropped on purpose: the IsUpgrading check further down decides by whether the
    // mark is still there.
    StopDaemon(upgrade_mark, kStopWaitSeconds);
    bool undecided = false;
    // This pass waits for nobody, so the daemons shut down side by side: if six need 8 seconds
    // each, the next pass takes about 8 seconds and not 48. StopJudged stands left of the || so
    // that it still runs for each daemon after one was undecided.
    for (const char* daemon : kDaemons)
        undecided = StopJudged(DaemonPidPath(daemon), 0) == StopOutcome::kUndecided || undecided;
    // Daemons still alive get SIGTERM again and up to 10 seconds each. One that has ended loses
    // its pid file here. A daemon without a readable pid file gives kFailed, which does not make
    // the service's stop fail.
    for (const char* daemon : kDaemons)
        undecided = StopJudged(DaemonPidPath(daemon), kStopWaitSeconds) == StopOutcome::kUndecided || undecided;

    RemoveFreezeList(FreezeListPath());
    RemoveFreezeList(OldFreezeListPath());
    // The results of this step and the next two are not looked at, so a failing relay call does
    // not keep the log entry or the event from being written.
    UnregisterRelayService();
    LogServiceStopped();
    QOVALogSet1(1, 1, kServiceStoppedEvent, "Tarnwell", "", "", "");
    // A mark left in place keeps the stores shut: the package is not usable.
    if (IsUpgrading() != 0) {
        Logger::Log(3, kComponent,
                    "[ERROR] service-ctrl(%d): the upgrade mark '%s' stays, so the stores stay shut: its process "
                    "may be the upgrade (see above). Once no upgrade of the package runs, remove that file and "
                    "resume the service\n",
                    __LINE__, upgrade_mark.c_str());
        return -1;
    }
    if (undecided) {
        Logger::Log(3, kComponent,
                    "[ERROR] service-ctrl(%d): a daemon's pid file stays, as /proc does not tell what its "
                    "process runs (see above)\n",
                    __LINE__);
        return -1;
    }
    return 0;
}

int StartService()
{
    SetEnableFlag("1", __LINE__, "[ERROR] service-ctrl(%d): failed to set pelq_enable=1 in %s (skipping)\n");
    const char* user = std::getenv("QOVAPKG_USERNAME");
    // As in RunProgram only a negative result is a failure, but no line is logged for it here.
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
    // A failed stop ends the restart, also when the pid file gives no usable pid, so no second
    // client is started beside one that may still be running.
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
        // Set again in case the failed call has written to `port`.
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
    // A new session detaches the child from the caller's terminal and its signals, and "/" as
    // working folder keeps it from holding a volume busy.
    options.new_session = true;
    options.work_dir = "/";
    options.replace_env = true;
    // TARNWELL_ROOT keeps a simulated appliance's child on the same appliance.
    for (const char* name : {"PATH", "TARNWELL_ROOT"})
        if (const char* value = std::getenv(name))
            options.env.push_back(std::string(name) + "=" + value);

    // Must be in place before the start and last until the wait is over: while SIGCHLD is ignored,
    // the kernel reaps children itself and a wait ends with ECHILD.
    DefaultSigchldScope waitable;
    int result = -1;
    const pid_t pid = StartChild(argv, options);
    if (pid >= 0) {
        result = WaitChild(pid);
        // ECHILD means the child was already reaped, so its status is lost; as it did start, 0
        // stands in for it. Any other failed wait becomes -1.
        if (result == -2)
            result = errno == ECHILD ? 0 : -1;
    }
    // At this point -1 covers a failed start and a failed wait alike. A child that ran and exited
    // with 1 records no platform error.
    if (result == -1)
        VLIBCErrSetEx(kErrExecFailed, kSourceName, __LINE__);
    return result;
}

int StopUserClients(const std::list<std::string>& user_names)
{
    for (const std::string& name : user_names) {
        // The name becomes part of the pid file's path, where "../x" would lead out of the
        // intended folder.
        if (name.find('/') != std::string::npos) {
            Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): Can't stop user %s!", __LINE__, name.c_str());
            continue;
        }
        const std::string pid_file = UserClientPidPath(name);
        ProcessFacts facts;
        std::string why;
        // Only a sure writer is killed. Unlike StopJudged, this passes over stale and undecided
        // holders without a log line and leaves their pid files alone.
        if (!IsDaemonAlive(pid_file) ||
            JudgePidHolder(pid_file, VLIBCReadPidFile(pid_file.c_str()), facts, why) != PidHolder::kWriter)
            continue;
        // No SIGTERM comes first, so the client gets no chance to finish its work.
        if (VLIBCProcSignalByPidFile(pid_file.c_str(), SIGKILL) < 0)
            Logger::Log(7, kComponent, "[DEBUG] service-ctrl(%d): Can't stop user %s!", __LINE__, name.c_str());
    }
    return 0;
}
