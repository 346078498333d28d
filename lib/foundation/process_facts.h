// What the kernel tells about a running process (/proc), for deciding
// whether a pid read from a pid file still names the process that wrote it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessFacts {
    std::string comm;      // the kernel's name of it (at most 15 bytes)
    // Its program's path and base name, also when the file was removed or
    // replaced since it started (the kernel's " (deleted)" dropped); ""
    // when not readable.
    std::string exe_path;
    std::string exe_name;
    // Its whole command line (argv[0] first); empty for a kernel thread or
    // a zombie, and when not readable.
    std::vector<std::string> arguments;
    // Every fact above was read: the program link (or the kernel's word
    // that there is none, as for a kernel thread) and the whole command
    // line. false when /proc refused one of them or the command line runs
    // past kCommandLineMax (process_facts.cpp).
    bool complete = false;
    char state = 0;        // 'R', 'S', 'Z' (zombie: ended, not yet reaped), ...
    pid_t parent = 0;      // its parent's pid
    double start_time = 0; // when it started, seconds since 1970 (to about a second)
    unsigned long long start_ticks = 0;  // when it started, clock ticks after boot (exact)
};

// false when no such process exists (or /proc cannot tell); else the facts.
bool ReadProcessFacts(pid_t pid, ProcessFacts& facts);

// When this boot began, seconds since 1970 by the clock as it is now (it
// moves with every step of the clock); 0 when /proc cannot tell.
double BootTime();

// The id the kernel drew for this boot (/proc/sys/kernel/random/boot_id):
// unlike a date, no step of the clock changes it. "" when not readable.
std::string BootId();

// true when process `pid` runs the program file at `path`: its executable
// is that very file (links followed on both sides); false when they differ
// or either cannot be read.
bool ProcessRunsFile(pid_t pid, const std::string& path);
