/*
 * Runs the command through popen and collects its output until end of file; a failed start gives
 * an empty string, and the exit status is ignored.
 */
#include "support/command_output.h"

#include <cstdio>

std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}
