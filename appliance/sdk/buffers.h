// Small helpers of the stand-in for filling the callers' C buffers.
#pragma once

#include <string>

namespace appliance {

// Copies `text` NUL-terminated into buffer[size]; 0, or -1 with the error
// word VLIB_ERR_BUFFER_TOO_SMALL (buffer then "") or VLIB_ERR_BAD_ARGUMENT.
int CopyOut(const std::string& text, char* buffer, int size);

// A malloc'ed copy that the record free functions release; null when out
// of memory.
char* Duplicate(const std::string& text);

} // namespace appliance
