// Log lines of the database library: "[ERROR] <module>(<line>): ..." under
// the component "default_component", through the process Logger.
#pragma once

namespace db {

// level: 3 error, 4 warning, 6 info, 7 debug. The format is one of ours,
// with the source line as its first argument.
void LogLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace db
