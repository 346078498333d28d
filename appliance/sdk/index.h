// Notices to the appliance's file index. The simulated appliance records
// each call as one JSON line {"function", "path", "flags", "code"} in
// SystemPath("/var/run/tw-appliance/index-notices.jsonl") for tests to read.
#pragma once

#include <string>

// Each: 0, or -1 (error word set) for a null path or when the record
// cannot be written.
int QOVAIndex(const char* path, int flags, int code);
int VLIBQovaFileIndexAdd(const char* path, int flags, int code);

namespace appliance {
// Where the notices are recorded.
std::string IndexNoticesPath();
} // namespace appliance
