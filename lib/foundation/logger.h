// Logger: the process-wide logger (static state only).
//
// Every module logs with a syslog level (3 error, 4 warning, 6 info,
// 7 debug), its component name and a printf format:
//
//   Logger::Log(3, "file_op_debug", "[ERROR] %s(%d): open %s failed\n",
//               "file_op.cpp", __LINE__, path.c_str());
//
// A message is written when its level <= the component's threshold in
// Logger::log_level (4 when the component has no entry). The format must be
// a literal of ours: text from outside (request fields, file names, peer
// data) only ever goes in as an argument.
//
// Outputs (Logger::log_type): 1 syslog at LOG_ERR; 2 and 3 the stream in
// Logger::log_fp; 4 an append-mode file, rotated after 1 MiB into
// generations "<path>_0" .. "<path>_<N-2>" (N = Logger::rotate_cnt). Modes 2
// to 4 put the local time "%b %d %H:%M:%S " before each message. Without
// Initialize: mode 2 on standard error, every threshold 4.
//
// Log may be called from any thread; Initialize and Close are meant for
// start-up and shut-down but are safe against concurrent Log calls.
// A rotation that fails keeps the process logging to standard error.
#pragma once

#include "foundation/ustring.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>

class Logger {
public:
    // type: 1 syslog, 2 stdout, 3 stderr, 4 (or any other) the file
    // log_path (messages of modes other than 1-4 go to stderr untimed).
    // config_path: optional threshold file ("component = level" lines).
    // A second call closes the file an earlier call opened. 0 / -1.
    static int Initialize(int type, const ustring& log_path, const ustring& config_path, int rotate_cnt);

    static void Log(int level, const ustring& component, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void VLog(int level, const ustring& component, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    static void VLog(int level, const char* component, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // Whether a message of `level` for `component` would be written (for
    // callers that would otherwise build costly arguments for nothing).
    static bool Enabled(int level, const ustring& component);

    // Rotates the file of mode 4; called by Log under log_lock. 0 / -1.
    static int Rotate();
    // Leaves file mode for timed lines on standard output; else nothing.
    static void Close();

    static std::atomic<int> log_type;
    static std::atomic<FILE*> log_fp;
    static ustring log_path;
    static int log_size;  // bytes written since open / rotation; -1 = not counted
    static int rotate_cnt;
    static std::map<ustring, int> log_level;
    static pthread_mutex_t log_lock;
};

// Reads a "key = value" file into out (keys [0-9A-Za-z_.-]; values plain up
// to white space, or quoted with " or '; '#' starts a comment; a later key
// overrides an earlier one). 0, or -1 with out cleared on any syntax error
// or when the file cannot be read.
int ReadConfigFile(std::map<ustring, ustring>& out, const ustring& path);
