// tw-pid-holder DAEMON: prints who holds the pid that the daemon's pid file
// "/var/run/DAEMON.pid" names, judged as service control judges it
// (pkgctl/pid_file_holder.h), as one word: "missing" (no pid file, or no
// pid in it), "none" (no live process at the pid), "writer" (the daemon),
// "other" or "stale" (a process that is not the daemon), "unsure" (/proc
// does not tell). Exit status 0; 2 for a wrong command line. The pid file
// lies under TARNWELL_ROOT.
#include "appliance/sdk/process.h"
#include "pkgctl/package_paths.h"
#include "pkgctl/pid_file_holder.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2 || !*argv[1] || std::strchr(argv[1], '/')) {
        std::fprintf(stderr, "usage: tw-pid-holder DAEMON\n");
        return 2;
    }
    const std::string pid_file = DaemonPidPath(argv[1]);
    const pid_t pid = VLIBCReadPidFile(pid_file.c_str());
    const char* word = "missing";
    if (pid > 0) {
        ProcessFacts facts;
        std::string why;
        switch (JudgePidHolder(pid_file, pid, facts, why)) {
        case PidHolder::kNone: word = "none"; break;
        case PidHolder::kWriter: word = "writer"; break;
        case PidHolder::kOther: word = "other"; break;
        case PidHolder::kStale: word = "stale"; break;
        case PidHolder::kUnsure: word = "unsure"; break;
        }
    }
    std::printf("%s\n", word);
    return 0;
}
