// Control of the package's daemons: stopping them through their pid files,
// enabling and disabling the package service as a whole, the relay
// registration, and one start operation per daemon. Failures are logged
// under "service_ctrl_debug"; results are 0 / -1 unless stated.
//
// A pid file is trusted only for the process that wrote it
// (pid_file_holder.h judges it). Its writer is stopped; a process that is
// not its writer (a pid used again) is never signalled, and its stale pid
// file goes with a line logged, so the updater starts the daemon again;
// one that may be its writer (/proc does not tell, or the upgrade mark's
// process after a possible step of the clock) is not signalled and keeps
// its file, and StopService answers -1. A mark whose process is gone is
// removed by its stop, which is the administrator's way out after an
// upgrade that failed (disable, or "freeze_resume"); a mark kept as maybe
// the upgrade's is removed by hand once no upgrade runs (the log line
// says so).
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
// is removed once the process is found gone or not the writer (at once
// then, unsignalled) or after the SIGKILL; with wait_seconds 0 a live
// daemon's file stays. 0; -1 when the pid file cannot be read (it stays),
// a signal fails for another reason than a missing process, or the holder
// may be the writer but is not surely (not signalled, file kept).
int StopDaemon(const std::string& pid_file, int wait_seconds);

// Disables the package: "pelq_enable" 0 in setting.conf (a failure is
// logged and passed over). When the upgrade mark or any daemon pid file
// exists: stops the upgrade (10 s), sends every daemon SIGTERM, then stops
// each with a 10 s wait; removes the disk-full freeze files (root's only);
// drops the relay registration; writes the activity-log entry (type 0,
// second text list {"0"}) and the appliance event 0x11B01051. 0; -1, after
// all of that and with the reason logged, when the upgrade mark is still
// there (unreadable, or naming a live process that may be the upgrade: the
// stores stay shut, and the line tells how to clear it) or a daemon's pid
// file stays as undecided.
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
