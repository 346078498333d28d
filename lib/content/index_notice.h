// One-way notices to the package's index daemon about paths that were
// added or removed. One notice per connection to the unix socket
// SystemPath("/tmp/vesk-index-socket"): a code byte, then exactly the
// path's bytes (no terminator, no length); closing the connection ends
// the path. No reply is read.
//
// Each call returns 0, or the negative Channel result of the step that
// failed (no daemon listening, for one); a notice never fails the
// operation that sends it, so callers do not act on the result.
#pragma once

#include <string>

// Code bytes.
inline constexpr char kIndexAdded = 'a';        // one item added at the path
inline constexpr char kIndexTreeAdded = 'A';    // a whole tree added at the path
inline constexpr char kIndexDeleted = 'd';      // the item at the path is gone
inline constexpr char kIndexTreeDeleted = 'D';  // the tree at the path is gone

std::string IndexSocketPath();

int NotifyIndexer(char code, const std::string& path);
int NotifyIndexAdd(const std::string& path);
int NotifyIndexAddTree(const std::string& path);
int NotifyIndexDelete(const std::string& path);
int NotifyIndexDeleteTree(const std::string& path);
