/*
 * Keeps the last failure's code, file and line in one thread-local record, which the setter
 * overwrites whole and the getters read without clearing.
 */
#include "appliance/sdk/errors.h"

#include <cerrno>
#include <string>

namespace {
struct ErrorState {
    int code = VLIB_ERR_NONE;
    std::string file;
    int line = 0;
};
thread_local ErrorState g_error;
} // namespace

int VLIBCErrGet()
{
    return g_error.code;
}

void VLIBCErrSetEx(int code, const char* file, int line)
{
    g_error.code = code;
    g_error.file = file ? file : "";
    g_error.line = line;
}

const char* VLIBCErrorGetFile()
{
    // The pointer leads into this thread's record, so the next failure recorded here may
    // invalidate it; copy the text to keep it.
    return g_error.file.c_str();
}

int VLIBCErrorGetLine()
{
    return g_error.line;
}

int appliance::ErrorOfErrno(int err)
{
    if (err == ENOENT || err == ENOTDIR)
        return VLIB_ERR_NO_SUCH_FILE;
    return err == ENOTSUP ? VLIB_ERR_NOT_SUPPORTED : VLIB_ERR_IO;
}
