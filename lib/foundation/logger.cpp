/*
 * Writes messages to syslog, a standard stream or a file, filtered by a threshold for each
 * component. Initialize picks the target and loads thresholds from a file of key = value lines;
 * Log and VLog then test the level, write, and count bytes so that Rotate can rename a full file
 * and start a new one. This state is static, shared by the process's threads and guarded by
 * log_lock. Rotate takes no lock itself: its caller must hold it.
 */
#include "foundation/logger.h"

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

// Atomic because VLog and Enabled look at the type and the stream before they take log_lock. Type
// 1 is syslog, 2 to 4 write to log_fp.
std::atomic<int> Logger::log_type{2};
std::atomic<FILE*> Logger::log_fp{stderr};
ustring Logger::log_path;
// Bytes counted towards the next rotation; a negative value turns counting and rotation off.
int Logger::log_size = -1;
int Logger::rotate_cnt = 50;
std::map<ustring, int> Logger::log_level;
pthread_mutex_t Logger::log_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kDefaultThreshold = 4;
constexpr int kRotateAfterBytes = 1048576;

bool IsStandardStream(FILE* fp)
{
    return fp == stdin || fp == stdout || fp == stderr;
}

// Closes a stream the logger opened itself; standard streams stay open.
void CloseOwned(FILE* fp)
{
    if (fp && !IsStandardStream(fp))
        std::fclose(fp);
}

// Holds log_lock with thread cancellation off. Stream writes can be cancellation points, and a
// thread cancelled in one would leave the lock held for good.
class LockedNoCancel {
public:
    LockedNoCancel()
    {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state_);
        pthread_mutex_lock(&Logger::log_lock);
    }
    // The reverse order of the constructor: cancellation comes back only once the lock is free.
    ~LockedNoCancel()
    {
        pthread_mutex_unlock(&Logger::log_lock);
        pthread_setcancelstate(old_state_, nullptr);
    }
    LockedNoCancel(const LockedNoCancel&) = delete;
    LockedNoCancel& operator=(const LockedNoCancel&) = delete;

private:
    int old_state_ = 0;
};

// Callers log a failure and then report errno: a log line (its write, the
// time lookup, a rotation) must never change it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

// "%s_%d" generation name, as the rotation has always named them.
std::string Generation(const ustring& path, int i)
{
    char name[1024];
    std::snprintf(name, sizeof(name), "%s_%d", path.c_str(), i);
    return name;
}

// Gives the bytes written, which VLog adds to log_size, or -1 if either part fails. A stamp such
// as "Jan 02 03:04:05 " is 16 bytes, so a 10-byte message gives 26.
int WriteTimed(FILE* fp, const char* format, va_list args)
{
    char stamp[512];
    time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%b %d %H:%M:%S ", &local);
    int head = std::fputs(stamp, fp) < 0 ? -1 : static_cast<int>(std::strlen(stamp));
    int body = std::vfprintf(fp, format, args);
    // Flushed for each message, so that it does not sit in the buffer if the process dies.
    std::fflush(fp);
    return head < 0 || body < 0 ? -1 : head + body;
}

}  // namespace

int Logger::Initialize(int type, const ustring& path, const ustring& config_path, int rotate)
{
    // Read before the lock is taken, so other threads can go on logging during the file access.
    std::map<ustring, ustring> config;
    if (!config_path.empty())
        ReadConfigFile(config, config_path);  // a failed read leaves it empty

    LockedNoCancel lock;
    log_level["default_component"] = kDefaultThreshold;
    for (const auto& [component, value] : config) {
        int level = 0;
        std::istringstream in(value.c_str());
        in >> level;
        log_level[component] = level;  // 0 when it does not start with a number
    }

    log_type = type;
    FILE* previous = log_fp;
    switch (type) {
    case 1:
    case 2:
    case 3:
        log_fp = type == 1 ? nullptr : type == 2 ? stdout : stderr;
        log_path.clear();
        log_size = -1;
        // Closed only after log_fp has moved on, and under the lock, so no VLog is still writing
        // to it.
        if (previous != log_fp)
            CloseOwned(previous);
        return 0;
    default: {
        if (path.empty())
            return -1;
        // Opened before the old stream is touched: on failure log_fp stays usable. "a" keeps what
        // the file holds, "e" closes it on exec.
        FILE* fp = std::fopen(path.c_str(), "ae");
        if (!fp)
            return -1;
        log_fp = fp;
        log_size = 0;
        log_path = path;
        rotate_cnt = rotate;
        CloseOwned(previous);
        return 0;
    }
    }
}

namespace {

// The component's threshold; the caller holds log_lock.
int Threshold(const ustring& component)
{
    // find rather than [], which would add an unknown component with threshold 0.
    auto found = Logger::log_level.find(component);
    return found == Logger::log_level.end() ? kDefaultThreshold : found->second;
}

}  // namespace

void Logger::Log(int level, const ustring& component, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VLog(level, component, format, args);
    va_end(args);
}

void Logger::VLog(int level, const char* component, const char* format, va_list args)
{
    VLog(level, ustring(component), format, args);
}

void Logger::VLog(int level, const ustring& component, const char* format, va_list args)
{
    // Declared before the lock, so it is destroyed after it and restores errno last of all.
    ErrnoKeeper keep_errno;
    if (log_type != 1 && log_fp.load() == nullptr)
        return;

    LockedNoCancel lock;
    const int type = log_type;
    FILE* fp = log_fp;
    // Tested again because the stream may have changed while this thread waited for the lock.
    if (type != 1 && !fp)
        return;

    // A higher level is less urgent: at the default threshold of 4, level 3 is written and level 6
    // dropped.
    if (level > Threshold(component))
        return;

    int written = -1;
    // args can be walked just once, so exactly one branch uses it.
    if (type == 1) {
        vsyslog(LOG_ERR, format, args);
    } else if (type >= 2 && type <= 4) {
        written = WriteTimed(fp, format, args);
    } else {
        std::vfprintf(stderr, format, args);
    }

    if (type == 4 && written >= 0 && log_size >= 0) {
        log_size += written;
        // Tested after the write, so the last message may pass the limit: 1048570 + 10 = 1048580
        // rotates. A failed Rotate has set log_size to -1, which must not be overwritten with 0.
        if (log_size > kRotateAfterBytes && Rotate() == 0)
            log_size = 0;
    }
}

bool Logger::Enabled(int level, const ustring& component)
{
    if (log_type != 1 && log_fp.load() == nullptr)
        return false;
    LockedNoCancel lock;
    return level <= Threshold(component);
}

int Logger::Rotate()
{
    const ustring path = log_path;
    // Runs from the highest number down, so no rename lands on a generation that has yet to move.
    // With rotate_cnt = 3, _1 becomes _2 and _0 becomes _1; then _2 is removed and the current
    // file becomes _0.
    for (int i = rotate_cnt - 2; i >= 0; --i)
        std::rename(Generation(path, i).c_str(), Generation(path, i + 1).c_str());
    std::remove(Generation(path, rotate_cnt - 1).c_str());

    CloseOwned(log_fp);
    log_fp = nullptr;

    FILE* fp = nullptr;
    // Reopened only when the rename worked; otherwise the full file would just be appended to
    // again.
    if (std::rename(path.c_str(), Generation(path, 0).c_str()) == 0)
        fp = std::fopen(path.c_str(), "ae");
    if (!fp) {
        // Keep the process's messages somewhere rather than dropping them.
        log_fp = stderr;
        // Stops the counting, so rotation is not tried again until Initialize opens a file.
        log_size = -1;
        return -1;
    }
    log_fp = fp;
    return 0;
}

void Logger::Close()
{
    LockedNoCancel lock;
    // The first Close leaves type 3 behind, so a second one does nothing.
    if (log_type != 4)
        return;
    CloseOwned(log_fp);
    log_type = 3;
    log_fp = stdout;
    log_size = -1;
    log_path.clear();
    rotate_cnt = 32;
}

// ---- threshold file ----------------------------------------------------------

namespace {

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsKeyChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '.' || c == '-';
}

bool IsValueByte(unsigned char c)
{
    // Refuses control characters, among them tab, newline and the final zero, so value scans stop
    // at the end of the line. Bytes from 128 up, as in UTF-8, pass.
    return c > 31 && c != 127;
}

const char* SkipSpace(const char* p)
{
    while (IsSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

enum class LineResult { Ignored, Stored, Error };

LineResult ParseConfigLine(const char* line, std::map<ustring, ustring>& out)
{
    const char* p = SkipSpace(line);
    const char* key = p;
    while (IsKeyChar(static_cast<unsigned char>(*p)))
        ++p;
    const char* key_end = p;
    // A blank line ends up here too, since SkipSpace has already passed its newline.
    if (*p == '#' || *p == '\0')
        return LineResult::Ignored;

    p = SkipSpace(p);
    if (*p != '=')
        return LineResult::Error;
    p = SkipSpace(p + 1);
    if (*p == '\0')
        return LineResult::Error;

    const char* value = p;
    const char* value_end;
    if (*p == '"' || *p == '\'') {
        const char quote = *p;
        value = ++p;
        // A quoted value may be empty or hold spaces and '#'. A missing end quote runs into the
        // newline or the final zero and is an error.
        while (*p != quote) {
            if (!IsValueByte(static_cast<unsigned char>(*p)))
                return LineResult::Error;
            ++p;
        }
        value_end = p++;
    } else {
        // '#' does not end an unquoted value: "a = 7#x" stores "7#x", while "a = 7 #x" stores "7".
        while (*p != ' ' && IsValueByte(static_cast<unsigned char>(*p)))
            ++p;
        value_end = p;
    }

    p = SkipSpace(p);
    if (*p != '\0' && *p != '#')
        return LineResult::Error;
    // A repeated key replaces the earlier value.
    out[ustring(std::string(key, key_end))] = ustring(std::string(value, value_end));
    return LineResult::Stored;
}

}  // namespace

int ReadConfigFile(std::map<ustring, ustring>& out, const ustring& path)
{
    if (path.empty())
        return -1;
    FILE* fp = std::fopen(path.c_str(), "re");
    if (!fp)
        return -1;
    char line[8192];
    int result = 0;
    while (std::fgets(line, sizeof(line), fp)) {
        if (ParseConfigLine(line, out) == LineResult::Error) {
            // One bad line rejects the whole file, and entries that out held before the call go
            // too.
            out.clear();
            result = -1;
            break;
        }
    }
    std::fclose(fp);
    return result;
}
