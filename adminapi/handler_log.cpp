/*
 * Forwards a printf-style message to the system log under one fixed tag.
 */
#include "adminapi/handler_log.h"

#include <cstdarg>

#include "foundation/syslog_line.h"

void HandlerSyslog(int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SyslogLineV("tarnwell", line, format, args);
    va_end(args);
}
