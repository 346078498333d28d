// Runs a shell command and gives what it wrote to standard output (for
// tests that check with outside tools such as the sqlite3 shell).
#pragma once

#include <string>

std::string CommandOutput(const std::string& command);
