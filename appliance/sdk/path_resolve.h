// Path resolution of the platform.
#pragma once

// The canonical absolute form of `path` (links followed, "." and ".."
// resolved; the object must exist) into buffer[size]: the buffer, or null
// with the error word VLIB_ERR_NO_SUCH_FILE, VLIB_ERR_BUFFER_TOO_SMALL,
// VLIB_ERR_BAD_ARGUMENT or VLIB_ERR_IO.
char* QOVAPathResolve(const char* path, char* buffer, int size);
