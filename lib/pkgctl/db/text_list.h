// The two text lists of a log entry are stored as JSON arrays of strings
// ('["a","b"]'), so the sqlite3 shell and its JSON functions can read them.
#pragma once

#include <string>
#include <vector>

namespace db {

// Quotes every byte as is except '"', '\\' and control bytes (escaped), so
// names that are not valid UTF-8 survive unchanged.
std::string EncodeTextList(const std::vector<std::string>& items);
// Accepts any JSON array of strings (all JSON escapes, \u with surrogate
// pairs). False, with out cleared, for anything else.
bool DecodeTextList(const std::string& text, std::vector<std::string>& out);

}  // namespace db
