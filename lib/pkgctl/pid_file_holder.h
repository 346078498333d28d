// Who holds the pid a pid file of the package names: the process that
// wrote the file, or one that took the pid after the writer ended. The one
// judgement of service control's stops and of whatever starts a daemon
// whose pid file is missing or stale (appliance/pid_holder runs it for the
// stand-in updater).
//
// A pid file is trusted only for its writer, told by facts that stay
// whatever the wall clock does (a lock is no such fact: the daemons write
// their pid file and close it, and the upgrade mark is written by the
// package framework).
// - The daemons' pid files "/var/run/<daemon>.pid" (peerlinkd, catalogd,
//   gatewardd, sweepd, memokeepd): the process must run that daemon's
//   program P/target/sbin/<daemon>. The sync-folder daemon's
//   "/var/run/dirtwind.pid" names no fixed writer (the sync server may
//   write it): any of the package's daemon programs (an entry of
//   P/target/sbin, or one named dirtwind) counts.
//   A process runs a program when one of these names it: its kernel name;
//   its executable's base name (also after the file was replaced or
//   removed, the kernel's " (deleted)" dropped); the program its whole
//   command line runs (foundation/command_line_program.h: argv[0], or an
//   interpreter's script after its options and their values); or its
//   executable is the program's very file. A live process none of them
//   names is not the daemon (a pid used again): kOther. Only when /proc
//   withholds a fact (the program link, the whole command line) is it
//   undecided: kUnsure.
// - Pid files whose writer the package does not name (the upgrade mark, a
//   user's client): no program can be asked for. For the upgrade mark,
//   facts a clock step cannot fake decide first (upgrade_mark_sighting.h):
//   a mark first seen in an earlier boot, or whose pid another process
//   held when it was first seen, cannot have been written by the process
//   now at its pid: kStale. Otherwise the file's date is weighed against
//   the process's start, both read by the clock as it is now: the writer
//   started before it wrote the file, so a process that started later can
//   be the writer only if the clock stepped forward since by that lead.
//   Up to kClockStepBoundHours of forward step are taken as possible:
//   a process that started more than that after the file's date cannot be
//   the writer (kStale); one that started after it by less (beyond the
//   second or so a start time is known to), or whose file's date cannot be
//   read, may be (kUnsure); else it is the writer.
//   What remains: a mark never seen by root before a reboot is judged by
//   its date alone, so one left by an upgrade cut short stays undecided
//   (the stores shut, the administrator told how to clear it) until its
//   date is kClockStepBoundHours behind the process now at its pid; an
//   upgrade running while the clock steps forward by more than that, with
//   its mark never seen before the step, loses its mark (never signalled);
//   a clock stepped back makes a process that took a stale pid look like
//   the writer.
// A zombie has ended already and counts as gone.
#pragma once

#include "foundation/process_facts.h"

#include <sys/types.h>

#include <string>

// The largest forward step of the clock taken as possible between the
// writing of a pid file whose writer is not named and now: an appliance
// whose clock keeps local time read as UTC is off by up to 14 h, one set
// wrongly by hand by a day; 48 h covers both with room.
constexpr int kClockStepBoundHours = 48;

enum class PidHolder {
    kNone,    // no process, or a zombie: the writer has ended
    kWriter,  // the process that wrote the pid file
    kOther,   // a live process of none of the pid file's programs
    kStale,   // the writer is not named, and the process cannot be it
    kUnsure,  // the facts cannot tell (see above)
};

// Judges the holder of `pid`, read from `pid_file`. `facts` are the
// process's (when it lives); `why` says what decided a holder other than
// the writer or none, for a log line.
PidHolder JudgePidHolder(const std::string& pid_file, pid_t pid, ProcessFacts& facts, std::string& why);
