// Path checks of the restore: names taken from the store must not lead a
// restored item out of its working folder, and the final move must not
// leave the account's synced folder.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/path.h"  // IsPathUnder

// The component of path that starts at the first byte at or after pos
// that is not '/': out receives it (up to the next '/' or the end) and the
// result is the position just after it (the '/' or the length). No
// component left: out = "" and the result is the length of path.
size_t NextPathComponent(const std::string& path, size_t pos, std::string& out);

// false as soon as a component of path is "." or "..", or holds one of
// : * ? " < > | \ (a '/' only separates components; empty components are
// skipped). Everything else, the empty path too, is true.
bool IsValidPathName(const std::string& path);
