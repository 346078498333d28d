// One system-log line "<source>:<line> <message>" at LOG_ERR, the form in
// which the web API's request handler ("tarnwell") and the restore code
// ("ui-util") report failures. The format is ours; outside text goes in as
// an argument. A message longer than kSyslogMessageMax bytes is cut.
#pragma once

#include <cstdarg>
#include <cstddef>

// syslog(3) itself cuts far longer lines; this bounds the one buffer.
inline constexpr size_t kSyslogMessageMax = 1024;

void SyslogLine(const char* source, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SyslogLineV(const char* source, int line, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
