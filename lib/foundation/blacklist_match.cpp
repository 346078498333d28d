/*
 * Compares byte strings for the name rules without copying or allocating. The equality, prefix and
 * suffix tests check the sizes first, which keeps SameFolded inside both strings; the glob walks
 * text and pattern together and folds letters the same way.
 */
#include "foundation/blacklist_match.h"

#include <cstring>

namespace blacklist_match {

namespace {

unsigned char Fold(char c)
{
    auto b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

bool SameFolded(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

}  // namespace

bool Equal(std::string_view text, std::string_view item)
{
    return text.size() == item.size() && SameFolded(text.data(), item.data(), item.size());
}

bool HasPrefix(std::string_view text, std::string_view item)
{
    return text.size() >= item.size() && SameFolded(text.data(), item.data(), item.size());
}

bool HasSuffix(std::string_view text, std::string_view item)
{
    return text.size() >= item.size() &&
           SameFolded(text.data() + text.size() - item.size(), item.data(), item.size());
}

bool Glob(std::string_view text, std::string_view pattern)
{
    size_t t = 0, p = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && Fold(pattern[p]) == Fold(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last star take one more byte and retries behind it. Text "abcbc" with
            // "*bc": the first "bc" ends the pattern at t = 3, so t goes back to 2, then 3, where
            // "bc" reaches the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool HasAnyByte(std::string_view text, const char* chars)
{
    if (!chars || !*chars)
        return false;
    // strchr also finds the terminator of chars, so without the test a NUL byte in text would
    // match every set.
    for (char c : text)
        if (c != '\0' && strchr(chars, c))
            return true;
    return false;
}

}  // namespace blacklist_match
