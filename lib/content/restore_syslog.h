// The restore code's system-log lines: "ui-util:<line> <message>" at
// LOG_ERR (foundation/syslog_line.h). The format is ours; outside text
// (paths, names) goes in as an argument.
#pragma once

void RestoreSyslog(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
