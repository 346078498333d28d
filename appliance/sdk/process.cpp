/*
 * Runs, probes and signals real processes through POSIX calls. Both exec functions build an
 * argument vector and start the program through StartChild; one waits and turns the wait status
 * into a result, the other puts a short-lived process in between so that the caller has no program
 * left to reap. The pid-file signaller relies on the pid-file reader and takes any result of 0 or
 * less as failure.
 */
#include "appliance/sdk/process.h"

#include "appliance/sdk/description.h"
#include "appliance/sdk/errors.h"
#include "foundation/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// `program` and the arguments up to the first null; false (error word set)
// without a program.
bool ArgumentVector(const char* program, std::initializer_list<const char*> args, std::vector<std::string>& argv)
{
    if (!program || !*program) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return false;
    }
    argv = {program};
    for (const char* arg : args) {
        if (!arg)
            break;
        argv.push_back(arg);
    }
    return true;
}

}  // namespace

// Returns -1 when the file cannot be opened (or the path is null) and 0 when it opens but yields
// no usable number.
pid_t VLIBCReadPidFile(const char* path)
{
    if (appliance::InjectedFailure("VLIBCReadPidFile"))
        return -1;
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        APPLIANCE_FAIL(VLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    char text[32] = {};
    // Reading at most 31 bytes keeps the last zero of the array as the terminator strtol needs.
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        APPLIANCE_FAIL(VLIB_ERR_IO);
        return 0;
    }
    char* end = nullptr;
    long pid = strtol(text, &end, 10);
    // Only the start of the text must be a number: "123\n" gives 123, while "abc" leaves end at
    // text and is refused. The range test comes before the narrowing cast.
    if (end == text || pid <= 0 || pid > 0x3fffffff) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    return static_cast<pid_t>(pid);
}

int VLIBCProcAlive(pid_t pid)
{
    if (appliance::InjectedFailure("VLIBCProcAlive"))
        return 0;
    // To kill, 0 and negative values mean process groups or all processes, not a single process.
    if (pid <= 0)
        return 0;
    // Signal 0 delivers nothing and only runs the checks; EPERM proves that the process exists.
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

int VLIBCProcSignalByPidFile(const char* path, int signal)
{
    if (appliance::InjectedFailure("VLIBCProcSignalByPidFile"))
        return -1;
    pid_t pid = VLIBCReadPidFile(path);
    if (pid <= 0)
        return -1;
    if (kill(pid, signal) != 0) {
        APPLIANCE_FAIL(errno == ESRCH ? VLIB_ERR_NO_SUCH_PROCESS : VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return 0;
}

int VLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4)
{
    if (appliance::InjectedFailure("VLIBCExec"))
        return -1;
    std::vector<std::string> argv;
    if (!ArgumentVector(program, {arg1, arg2, arg3, arg4}, argv))
        return -1;
    pid_t child = StartChild(argv, ChildOptions());
    if (child < 0) {
        APPLIANCE_FAIL(errno == ENOENT ? VLIB_ERR_NO_SUCH_FILE : VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    int status = 0;
    // A signal handler may interrupt the wait, which then has to be started again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // For example, a program killed by signal 9 gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

pid_t VLIBCProcForkChildNoWait()
{
    if (appliance::InjectedFailure("VLIBCProcForkChildNoWait"))
        return -1;
    pid_t child = fork();
    if (child < 0)
        APPLIANCE_FAIL(VLIB_ERR_OUT_OF_MEMORY);
    return child;
}

int VLIBCBackgroundExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
                        const char* arg4)
{
    if (appliance::InjectedFailure("VLIBCBackgroundExec"))
        return -1;
    std::vector<std::string> argv;
    if (!ArgumentVector(program, {arg1, arg2, arg3, arg4}, argv))
        return -1;
    ChildOptions options;
    options.stdin_fd = options.stdout_fd = options.stderr_fd = ChildOptions::kNullFd;
    options.close_other_fds = true;
    options.new_session = true;
    // The program runs as a grandchild: the go-between reports whether it
    // was reached and ends at once, so nobody has to wait for the program.
    DefaultSigchldScope waitable;
    pid_t go_between = fork();
    if (go_between < 0) {
        APPLIANCE_FAIL(VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The exit code carries the outcome across the process boundary: 0 started, 2 program not
    // found, 1 any other failure. _exit skips the atexit handlers and stdio flushing that belong
    // to the parent.
    if (go_between == 0)
        _exit(StartChild(argv, options) < 0 ? (errno == ENOENT ? 2 : 1) : 0);
    int status = WaitChild(go_between);
    if (status != 0) {
        APPLIANCE_FAIL(status == 2 ? VLIB_ERR_NO_SUCH_FILE : VLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return 0;
}
