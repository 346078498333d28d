// Small file helpers shared by the file-function tests.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The object exists (a dangling link counts).
inline bool Exists(const std::string& path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}
