// The entries of a zip file, as Info-ZIP's unzip sees them (an outside
// judge of the zips the system writes).
#pragma once

#include <set>
#include <sstream>
#include <string>

#include "support/command_output.h"

// The entry names `unzip -Z1` lists, or {"broken"} when `unzip -t` does not
// accept the file.
inline std::set<std::string> ZipEntries(const std::string& zip)
{
    if (CommandOutput("unzip -tq '" + zip + "' >/dev/null 2>&1 && echo ok") != "ok\n")
        return {"broken"};
    std::istringstream names(CommandOutput("unzip -Z1 '" + zip + "'"));
    std::set<std::string> entries;
    for (std::string name; std::getline(names, name);)
        entries.insert(name);
    return entries;
}
