// sweepd <sync data root>: the package's cleaner daemon (cleaner_daemon.h).
#include <signal.h>

#include "sweepd/cleaner_daemon.h"

int main(int argc, char** argv)
{
    CleanerDaemon cleaner;
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2)
        return -1;
    cleaner.setRootPath(argv[1]);
    return cleaner.run() == 0 ? 0 : 1;
}
