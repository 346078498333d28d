/*
 * Formats into a bounded buffer first, then hands the result to syslog as a %s argument, so
 * percent signs in it are not interpreted again.
 */
#include "foundation/syslog_line.h"

#include <cstdio>
#include <syslog.h>

void SyslogLineV(const char* source, int line, const char* format, va_list args)
{
    char message[kSyslogMessageMax];
    vsnprintf(message, sizeof message, format, args);
    syslog(LOG_ERR, "%s:%d %s", source, line, message);
}

void SyslogLine(const char* source, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SyslogLineV(source, line, format, args);
    va_end(args);
}
