/*
 * Feeds argument lists to ProgramOfCommandLine and checks which program each one names. A plain
 * command names itself; for an interpreter or env, the options and the values they take are passed
 * over to reach the script, and inline code, a module, standard input or no script gives an empty
 * result.
 */
#include "foundation/command_line_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommandLineProgram, ScriptAfterTheInterpretersOptionsAndTheirValues)
{
    struct Case {
        std::vector<std::string> argv;
        const char* program;
    };
    // In {"python3", "-uW", "ignore", "/sbin/d"} the W at the end of the cluster takes the next
    // argument, so ignore is a value and /sbin/d the script.
    const Case cases[] = {
        {{"/sbin/d"}, "/sbin/d"},
        {{"d", "-X", "dev"}, "d"},  // not an interpreter: its options are its own
        {{"python3", "/sbin/d"}, "/sbin/d"},
        {{"/usr/bin/python3.11", "-u", "-B", "/sbin/d", "-X"}, "/sbin/d"},
        {{"python3", "-X", "dev", "/sbin/d"}, "/sbin/d"},
        {{"python3", "-W", "ignore", "-Xdev", "/sbin/d"}, "/sbin/d"},
        {{"python3", "-uW", "ignore", "/sbin/d"}, "/sbin/d"},
        {{"python3", "--check-hash-based-pycs", "never", "/sbin/d"}, "/sbin/d"},
        {{"python3", "-u", "--", "/sbin/d"}, "/sbin/d"},
        {{"python3", "-c", "import d"}, ""},
        {{"python3", "-m", "d"}, ""},
        {{"python3", "-"}, ""},
        {{"python3", "-X"}, ""},
        {{"bash", "-o", "posix", "+O", "extglob", "--rcfile", "/r", "/sbin/d"}, "/sbin/d"},
        {{"sh", "-e", "/sbin/d"}, "/sbin/d"},
        {{"sh", "-c", "/sbin/d", "d"}, ""},
        {{"sh", "-s", "d"}, ""},
        {{"env", "-i", "-u", "HOME", "A=1", "--chdir=/", "python3", "-X", "dev", "/sbin/d"}, "/sbin/d"},
        {{"env", "-S python3 -X dev", "/sbin/d"}, "/sbin/d"},
        {{"env", "--split-string", "python3 -W ignore", "/sbin/d"}, "/sbin/d"},
        {{"perl", "-w", "/sbin/d"}, "/sbin/d"},
        {{"perl", "-e", "print 1"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Brackets keep argument boundaries visible in a failure: "sh" and "-c" show as [sh][-c].
        std::string line;
        for (const std::string& arg : c.argv)
            line += "[" + arg + "]";
        EXPECT_EQ(ProgramOfCommandLine(c.argv), c.program) << line;
    }
}
