#include "pkgctl/pid_file_holder.h"

#include "foundation/command_line_program.h"
#include "foundation/dir_read.h"
#include "foundation/path.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/upgrade_mark_sighting.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace {

// A process of a pid file whose writer is not named, started this much
// after the file was written, is not taken for the writer: the start time
// is known only to about a second.
const double kStartTimeSlackSeconds = 2.0;
const double kClockStepBoundSeconds = kClockStepBoundHours * 3600.0;
// The kernel keeps this many bytes of a program's name.
const std::size_t kKernelNameMax = 15;

// The daemons whose pid file is "/var/run/<name>.pid".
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

// The process `pid` runs `program` (header comment).
bool RunsProgram(pid_t pid, const ProcessFacts& facts, const std::string& program)
{
    const std::string name = BaseName(program);
    return facts.comm == name.substr(0, kKernelNameMax) || facts.exe_name == name ||
           BaseName(ProgramOfCommandLine(facts.arguments)) == name || ProcessRunsFile(pid, program);
}

// For the upgrade mark: what its first sighting tells of the process now
// at its pid; kUnsure when it tells nothing.
PidHolder HolderBySighting(pid_t pid, const ProcessFacts& facts, std::string& why)
{
    UpgradeMarkSighting first;
    if (!SightUpgradeMark(first) || first.pid != pid)
        return PidHolder::kUnsure;
    if (first.boot_id != BootId()) {
        why = "the mark was first seen in an earlier boot (" + first.boot_id + ")";
        return PidHolder::kStale;
    }
    if (first.holder_ticks != facts.start_ticks) {
        why = first.holder_ticks == 0 ? "no process held its pid when the mark was first seen"
                                      : "another process held its pid when the mark was first seen";
        return PidHolder::kStale;
    }
    return PidHolder::kUnsure;
}

// For a pid file whose writer is not named (header comment).
PidHolder HolderByDate(const std::string& pid_file, const ProcessFacts& facts, std::string& why)
{
    struct stat st;
    if (stat(pid_file.c_str(), &st) != 0) {
        why = "the file's date cannot be read";
        return PidHolder::kUnsure;
    }
    const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    const double lead = facts.start_time - written;
    why = "it started " + std::to_string(static_cast<long long>(lead)) + " s after the file was written";
    if (lead > kClockStepBoundSeconds)
        return PidHolder::kStale;
    if (lead > kStartTimeSlackSeconds)
        return PidHolder::kUnsure;
    return PidHolder::kWriter;
}

}  // namespace

PidHolder JudgePidHolder(const std::string& pid_file, pid_t pid, ProcessFacts& facts, std::string& why)
{
    why.clear();
    if (!ReadProcessFacts(pid, facts) || facts.state == 'Z')
        return PidHolder::kNone;
    std::vector<std::string> programs;
    if (!ProgramsOfPidFile(pid_file, programs)) {
        if (pid_file == UpgradeMarkPath() && HolderBySighting(pid, facts, why) == PidHolder::kStale)
            return PidHolder::kStale;
        return HolderByDate(pid_file, facts, why);
    }
    for (const std::string& program : programs)
        if (RunsProgram(pid, facts, program))
            return PidHolder::kWriter;
    if (!facts.complete) {
        why = "/proc does not tell its program or its whole command line";
        return PidHolder::kUnsure;
    }
    why = "it runs none of the programs that write it";
    return PidHolder::kOther;
}
