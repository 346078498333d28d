#include "adminapi/handler_log.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

void HandlerSyslog(int line, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    syslog(LOG_ERR, "%s:%d %s", "tarnwell", line, message);
}
