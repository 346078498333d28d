// The program file a command line runs, as a process's /proc command line
// shows it: argv[0], or, when argv[0] is an interpreter (sh, bash, dash,
// ash, env, python, perl; with a version such as "python3.11"), the script
// it was given, found after the interpreter's options and their values
// ("python3 -X dev -W ignore script", "env -u NAME A=1 python3 -u script",
// "env -S 'python3 -X dev' script", "bash -o posix script").
#pragma once

#include <string>
#include <vector>

// The script or program path as written on the command line; "" when the
// line names none: it is empty, or an interpreter runs code given inline
// or read from standard input ("sh -c ...", "python3 -m module", "-c",
// "perl -e ...", a lone "-"), or its options never end.
std::string ProgramOfCommandLine(const std::vector<std::string>& arguments);
