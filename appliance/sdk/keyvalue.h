// The platform's key-value files: real files of lines "key=value", where
// the value may stand between double quotes ("%s=\"%s\"\n"). Lines starting
// with '#' and lines without '=' are kept but never match.
#pragma once

// Reads `key` of `file` into `buffer` (NUL-terminated, cut to size - 1).
// 1: found (also when the value is empty); 0: no such key, buffer "";
// -1: the file cannot be read or bad arguments (error word set).
// `flags` is reserved (pass 0).
int VLIBCFileGetKeyValue(const char* file, const char* key, char* buffer, int size,
                         int flags);

// Replaces the first line of `key` or appends one, creating the file (mode
// 0644) when missing; the file is opened without following a symbolic link
// and rewritten under an exclusive flock. `format` has exactly two "%s"
// (key, value), e.g. "%s=\"%s\"\n"; null selects the default "%s=%s\n".
// A key with '=' or a line break, or a value with a line break, is refused.
// 0 / -1 (error word set).
int VLIBCFileSetKeyValue(const char* file, const char* key, const char* value,
                         const char* format);

// 1 when `key` of `file` holds exactly `value`, 0 when not (or absent),
// -1 when the file cannot be read.
int VLIBCFileCheckKeyValue(const char* file, const char* key, const char* value, int flags);

// 1 when `path` exists (any kind of file), else 0.
int VLIBCFileExist(const char* path);

namespace appliance {
// The writer without failure injection, for the stand-in's own use.
int WriteKeyValue(const char* file, const char* key, const char* value, const char* format);
} // namespace appliance
