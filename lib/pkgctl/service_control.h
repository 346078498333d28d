// Control of the package's daemons: stopping them through their pid files,
// enabling and disabling the package service as a whole, the relay
// registration, and one start operation per daemon. Failures are logged
// under "service_ctrl_debug"; results are 0 / -1 unless stated.
//
// A pid file is trusted only for the process that wrote it, told by facts
// that stay whatever the wall clock does: the program the process runs.
// It counts as running a program when its kernel name, its executable's
// base name (also after the file was replaced or removed, the kernel's
// " (deleted)" dropped), or the program its command line names (argv[0],
// or after an interpreter such as sh, env or python3 and its options the
// next argument) is the program's name, or its executable is the program's
// file. A lock is no such fact: the daemons write their pid file and close
// it, and the upgrade mark is written by the package framework.
// - The daemons' pid files "/var/run/<daemon>.pid" (peerlinkd, catalogd,
//   gatewardd, sweepd, memokeepd): the process must run that daemon's
//   program P/target/sbin/<daemon>.
// - The sync-folder daemon's "/var/run/dirtwind.pid": no program of the
//   package is fixed as its writer (the sync server may write it), so the
//   process must run one of the package's daemon programs (an entry of
//   P/target/sbin, or one named dirtwind).
// A live process that runs none of them is never signalled and keeps its
// pid file, with a line logged: it may hold a pid used again, or be the
// daemon run in a way not recognised, and then the file is the only record
// of it (without it the updater would start a second copy).
// - Pid files whose writer the package does not name (the upgrade mark, a
//   user's client): no program can be asked for, so the file's date is
//   weighed against the process's start time, both read by the clock as it
//   is now. The writer started before it wrote the file; a process that
//   started later can still be the writer only if the clock stepped forward
//   since by at least that lead. Up to 5 minutes of forward step are taken
//   as possible (a battery-backed clock corrected at boot):
//   . the file dates from before this boot by more than that, or the
//     process started more than that after the file was written: the
//     process cannot be the writer. It is left alone and StopDaemon
//     removes the stale file, with a line logged (so a mark left by an
//     upgrade cut short, whose pid went to another process, does not keep
//     the stores shut);
//   . the process started up to that long after the file (beyond the
//     second or so a start time is known to), or the file's date or the
//     boot time cannot be read: undecided. It is left alone and the file
//     kept; for the upgrade mark StopService answers -1, as the stores
//     stay shut (the administrator removes the mark by hand once no
//     upgrade runs, or it goes once that process has ended);
//   . otherwise it is the writer, and is stopped.
//   The trade-off: an upgrade running while the clock steps forward by more
//   than 5 minutes (a clock far off, corrected meanwhile) loses its mark and
//   the stores open under it, though it is never signalled; a clock that
//   stepped back makes a process that took a stale pid look older than the
//   file, and it is stopped as the writer.
// A zombie has ended already and counts as gone. A mark whose process is
// gone is removed by its stop, which is the administrator's way out after
// an upgrade that failed (disable, or "freeze_resume").
//
// Programs are started without a shell. `sweepd` is started with the sync
// data root; the updater (fetchsvc) starts the daemons when the package is
// enabled.
#pragma once

#include <list>
#include <string>
#include <vector>

// Stops the daemon named by `pid_file`: SIGTERM, then (wait_seconds > 0)
// one probe per second for wait_seconds seconds, then SIGKILL. The pid file
// is removed once the process is found gone (at once when the pid is stale)
// or after the SIGKILL; with wait_seconds 0 a live daemon's file stays, and
// so does the file of a live process left alone as not surely a stale pid
// (see above). 0; -1 when the pid file cannot be read (it stays) or a signal
// fails for another reason than a missing process.
int StopDaemon(const std::string& pid_file, int wait_seconds);

// Disables the package: "pelq_enable" 0 in setting.conf (a failure is
// logged and passed over). When the upgrade mark or any daemon pid file
// exists: stops the upgrade (10 s), sends every daemon SIGTERM, then stops
// each with a 10 s wait; removes the disk-full freeze files (root's only);
// drops the relay registration; writes the activity-log entry (type 0,
// second text list {"0"}) and the appliance event 0x11B01051. 0; -1, after
// all of that and with the reason logged, when the upgrade mark is still
// there (unreadable, or naming a live process that may be the upgrade): the
// stores stay shut.
int StopService();

// Enables the package: "pelq_enable" 1 (a failure is logged and passed
// over), then runs the updater with the package framework's user name
// (QOVAPKG_USERNAME, when set). -1 when the updater could not be run.
int StartService();

// The client daemon (peerlinkd): stop with a 10 s wait; start; restart
// (the start only after a successful stop; -1 when either fails).
int StopPeerLink();
int StartPeerLink();
int RestartPeerLink();

// Starts sweepd with the folder of `user_db_path` (the text before its last
// "/": the sync data root).
int StartCleanerDaemon(const std::string& user_db_path);
int StartCacheDaemon();
int StartAuthDaemon();
int StartIndexDaemon();

// Registers the package with the relay daemon ("bridgerd -a tarnwell") or
// drops the registration ("-r").
int RegisterRelayService();
int UnregisterRelayService();

// Starts the sync server: mirrord -c <folder of user_db_path> -p <service
// port, 6690 when unreadable> -u <user_name>, through ForkExecWait.
// -1 when it could not be started.
int StartSyncServer(const std::string& user_db_path, const std::string& user_name);

// Runs argv[0] with argv in a child of its own session, in "/", with
// /dev/null as standard streams, no other inherited descriptor, and an
// environment of PATH and TARNWELL_ROOT only (each when set), and waits for
// it with SIGCHLD at its default. The child's exit status (0-255); -1 when
// it could not be started (a failed exec included), was ended by a signal,
// or waiting failed (the platform error 0x2A00 is then recorded).
int ForkExecWait(const std::vector<std::string>& argv);

// Sends SIGKILL to each user's client process that is running (per-user pid
// file). A name holding "/" is passed over (it never reaches a path).
// Always 0.
int StopUserClients(const std::list<std::string>& user_names);
