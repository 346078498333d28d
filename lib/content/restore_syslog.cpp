/*
 * Wraps printf-style arguments in a va_list for SyslogLineV.
 */
#include "content/restore_syslog.h"

#include <cstdarg>

#include "foundation/syslog_line.h"

void RestoreSyslog(int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SyslogLineV("ui-util", line, format, args);
    // Required before returning once va_start has run.
    va_end(args);
}
