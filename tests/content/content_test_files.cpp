/*
 * Reads, writes, builds and cuts whole byte vectors for the content tests, starts child programs
 * and counts this process's descriptors. The file helpers throw std::runtime_error on failure,
 * which ends the calling test, while RunProgram and OpenDescriptorCount return -1 that the caller
 * has to check. No state is kept between calls.
 */
#include "content_test_files.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

void WriteBytes(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open also leaves the stream in its fail state, so no separate check follows the
    // constructor.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path)
{
    // Opening at the end makes tellg give the file's size; seekg then goes back to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // One read of the known size: byte by byte is slow for files of many MiB.
    const std::streamoff size = in.tellg();
    if (size < 0)
        throw std::runtime_error("cannot size " + path);
    Bytes out(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(out.data()), size))
        throw std::runtime_error("cannot read " + path);
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    // Keeps the low byte of each generator value, so equal n and seed give equal bytes.
    for (auto& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& data, size_t from, size_t n)
{
    // Nothing is clamped: from + n must not exceed data.size().
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + n));
}

int RunProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The pointers borrow argv's strings, and argv needs at least the program name, as args[0] is
    // looked up in PATH.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal has no exit status and gives -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int OpenDescriptorCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n - 3;  // ".", ".." and the one opendir holds
}
