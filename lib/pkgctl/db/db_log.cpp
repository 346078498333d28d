#include "pkgctl/db/db_log.h"

#include <cstdarg>
#include <cstdio>

namespace db {

void LogLine(int level, const char* format, ...)
{
    (void)level;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace db
