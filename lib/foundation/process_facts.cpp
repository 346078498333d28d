#include "foundation/process_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

// What the kernel adds to the link of a program whose file is gone.
const char kDeletedSuffix[] = " (deleted)";
// The longest command line read. exec takes at most 6 MiB of arguments and
// environment together (a quarter of the stack limit, capped at 3/4 of
// 8 MiB), so only a process that moved its argument area itself passes it;
// its facts are then not complete.
constexpr size_t kCommandLineMax = 8u << 20;
// What the kernel gives per read of a /proc file.
constexpr size_t kProcReadChunk = 4096;

// A /proc stat line is far shorter: comm is at most 15 bytes and the rest
// are some fifty numbers.
constexpr size_t kStatLineMax = 4096;

// The stat line of `dir`'s process; false when it cannot be read (the
// process may end between the open and the read, which then fails with
// ESRCH: a plain read reports that where a stream would throw).
bool ReadStatLine(const std::string& dir, std::string& line)
{
    const int fd = open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    line.resize(kStatLineMax);
    ssize_t n;
    while ((n = read(fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0)
        return false;
    line.resize(static_cast<size_t>(n));
    return true;
}

// The NUL-separated command line of `dir`'s process, read whole; false
// when it cannot be read or runs past kCommandLineMax.
bool ReadCommandLine(const std::string& dir, std::vector<std::string>& arguments)
{
    arguments.clear();
    const int fd = open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    bool whole = false;
    while (text.size() <= kCommandLineMax) {
        const size_t had = text.size();
        text.resize(had + kProcReadChunk);
        ssize_t n;
        while ((n = read(fd, text.data() + had, kProcReadChunk)) < 0 && errno == EINTR) {
        }
        text.resize(had + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0) {
            whole = n == 0;
            break;
        }
    }
    close(fd);
    if (!whole)
        return false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string BootId()
{
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(file, id))
        return std::string();
    return id;
}

double BootTime()
{
    std::ifstream stat("/proc/stat");
    std::string key;
    double value = 0;
    while (stat >> key) {
        if (key == "btime") {
            stat >> value;
            return value;
        }
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

bool ReadProcessFacts(pid_t pid, ProcessFacts& facts)
{
    if (pid <= 0)
        return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat;
    if (!ReadStatLine(dir, stat))
        return false;
    // "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    facts.comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    rest >> facts.state >> facts.parent;
    // starttime is field 22 of the line; the state and parent were fields 3 and 4.
    for (int number = 5; number <= 22 && rest >> field; ++number) {
    }
    facts.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
    const long ticks = sysconf(_SC_CLK_TCK);
    const double since_boot = std::strtod(field.c_str(), nullptr);
    facts.start_time = BootTime() + (ticks > 0 ? since_boot / static_cast<double>(ticks) : 0);

    char exe[PATH_MAX];
    ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
    // A kernel thread (or a zombie) has no program: ENOENT says so.
    const bool exe_known = n > 0 || errno == ENOENT;
    facts.exe_path.clear();
    facts.exe_name.clear();
    if (n > 0) {
        facts.exe_path.assign(exe, static_cast<size_t>(n));
        const size_t suffix = sizeof kDeletedSuffix - 1;
        if (facts.exe_path.size() > suffix &&
            facts.exe_path.compare(facts.exe_path.size() - suffix, suffix, kDeletedSuffix) == 0)
            facts.exe_path.resize(facts.exe_path.size() - suffix);
        const size_t slash = facts.exe_path.rfind('/');
        facts.exe_name = slash == std::string::npos ? facts.exe_path : facts.exe_path.substr(slash + 1);
    }
    facts.complete = ReadCommandLine(dir, facts.arguments) && exe_known;
    return true;
}

bool ProcessRunsFile(pid_t pid, const std::string& path)
{
    if (pid <= 0)
        return false;
    struct stat running;
    struct stat program;
    // stat through the /proc link reaches the file the process runs (the
    // old one when the program was replaced since it started).
    if (stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0 ||
        stat(path.c_str(), &program) != 0)
        return false;
    return running.st_dev == program.st_dev && running.st_ino == program.st_ino;
}
