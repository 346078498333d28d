// Name tests of the name-filter rules: byte strings compared with ASCII
// letters folded (bytes >= 0x80 compare exactly, whatever the locale).
#pragma once

#include <cstddef>
#include <string_view>

namespace blacklist_match {

// text == item.
bool Equal(std::string_view text, std::string_view item);
// text begins with item.
bool HasPrefix(std::string_view text, std::string_view item);
// text ends with item (an item longer than text never matches).
bool HasSuffix(std::string_view text, std::string_view item);
// The whole text matches the pattern, in which '*' stands for any run of
// bytes (also none) and every other byte for itself. Linear in practice:
// one backtrack point, the last '*'.
bool Glob(std::string_view text, std::string_view pattern);
// text holds any byte of chars (compared exactly, no folding).
bool HasAnyByte(std::string_view text, const char* chars);

}  // namespace blacklist_match
