// The request handler's own system-log lines: "tarnwell:<line> <message>"
// at LOG_ERR. The format is ours; outside text goes in as an argument.
#pragma once

void HandlerSyslog(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
