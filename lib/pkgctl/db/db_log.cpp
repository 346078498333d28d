/*
 * Forwards printf-style arguments to the process Logger as a va_list, under one fixed component.
 */
#include "pkgctl/db/db_log.h"

#include <cstdarg>

#include "foundation/logger.h"

namespace db {

void LogLine(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Logger::VLog(level, "default_component", format, args);
    va_end(args);
}

}  // namespace db
