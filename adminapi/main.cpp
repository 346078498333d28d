// adminapi: the administration web API, started by the web server once per
// request as a CGI program. Always exits 0; the reply tells the outcome.
#include <csignal>

#include "adminapi/tarnwell_handler.h"
#include "foundation/logger.h"

int main()
{
    TarnwellHandler handler;
    Logger::Initialize(1, "", "", 50);
    signal(SIGPIPE, SIG_IGN);
    handler.Process();
    return 0;
}
