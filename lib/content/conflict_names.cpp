/*
 * Finds a free name within one folder: an unused name passes through unchanged, otherwise numbered
 * candidates are tried against both sets.
 */
#include "content/conflict_names.h"

std::string MakeConflictName(const std::string& name, unsigned long n)
{
    const std::string number = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

void ConflictNames::Reserve(const std::string& name)
{
    reserved_.insert(name);
}

std::string ConflictNames::Take(const std::string& name)
{
    if (taken_.insert(name).second)
        return name;
    // The counter outlives the call: a second "a.txt" gets "a (1).txt" and leaves 2 stored, where
    // the third begins.
    unsigned long& n = clashes_.try_emplace(name, 1).first->second;
    for (;; ++n) {
        std::string candidate = MakeConflictName(name, n);
        if (!reserved_.count(candidate) && taken_.insert(candidate).second) {
            ++n;
            return candidate;
        }
    }
}
