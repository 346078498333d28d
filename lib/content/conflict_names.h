// Names for restored items that would clash in one folder. Names that
// differ only in ASCII letter case clash (strcasecmp), because the folder
// may lie on a file system that does not tell them apart.
#pragma once

#include <map>
#include <set>
#include <string>
#include <strings.h>

// name with " (n)" put before its extension: "report.txt", 1 gives
// "report (1).txt", "a.b.c", 2 gives "a.b (2).c". A name without a dot
// that is neither its first nor its last byte gets " (n)" at its end:
// "README (1)", ".profile (1)", "notes. (1)".
std::string MakeConflictName(const std::string& name, unsigned long n);

// The names given out in one folder. Every name given out is registered
// at once, so a numbered name never repeats another numbered name or a
// name in use; names reserved up front (the real names of every item
// going into the folder) are never handed out as numbered names either.
class ConflictNames {
public:
    // Keeps name free of numbered forms (it may still be taken once).
    void Reserve(const std::string& name);
    // name itself when no name equal to it ignoring case was taken yet;
    // else the first MakeConflictName(name, n), n counting on from 1 for
    // each clash of that name, that is neither taken nor reserved.
    std::string Take(const std::string& name);

private:
    struct CaseLess {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::set<std::string, CaseLess> taken_;
    std::set<std::string, CaseLess> reserved_;
    std::map<std::string, unsigned long, CaseLess> clashes_;  // next n per name
};
