// Name patterns of the node filters: '*' matches any run of characters,
// '?' one (UTF-8) character, everything else itself (ASCII letters in either case). They are
// turned into an SQL LIKE pattern with '\' as the escape character and
// always bound as a parameter, never pasted into a statement.
#pragma once

#include <string>

namespace db {

// "*.TXT" -> "%.TXT"; "50%_off" -> "50\%\_off".
std::string WildcardToLike(const std::string& pattern);

}  // namespace db
