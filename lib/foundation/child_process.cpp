/*
 * Forks, prepares the child and execs the program, while the parent blocks on a pipe to learn the
 * outcome. End of file there is taken as a successful exec, which closes the child's write end; an
 * int read from it is the errno of the step that failed. The child places its descriptors, enters
 * its folder and only then closes spare descriptors, since the earlier steps may still need them.
 * A pid handed back is still unreaped, so the caller has to pass it to WaitChild.
 */
#include "foundation/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Puts `fd` on `target` for the program (an fd already there loses its
// close-on-exec flag instead). Async-signal-safe.
bool PlaceFd(int fd, int target)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so exec would
    // close the descriptor.
    if (fd == target) {
        int flags = fcntl(fd, F_GETFD);
        return flags >= 0 && fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return dup2(fd, target) == target;
}

// Everything between fork and exec; only async-signal-safe calls. Returns
// the errno of the step that failed (exec only returns on failure).
int SetUpAndExec(char* const* argv, char* const* envp, const ChildOptions& options, int report_fd)
{
    // A blocked mask and ignored signals survive exec, so the program would otherwise inherit
    // them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);

    const int wanted[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
    for (int target = 0; target <= 2; ++target) {
        if (wanted[target] == ChildOptions::kNullFd) {
            int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null_fd < 0)
                return errno;
            // If target was closed, open may return that very number; it must then stay open,
            // hence the test before close.
            bool placed = PlaceFd(null_fd, target);
            int error = errno;
            if (null_fd != target)
                close(null_fd);
            if (!placed)
                return error;
        } else if (wanted[target] >= 0 && !PlaceFd(wanted[target], target)) {
            return errno;
        }
    }
    // Before other descriptors are closed: work_dir_fd may be one of them.
    if (options.work_dir_fd >= 0 ? fchdir(options.work_dir_fd) != 0
                                 : !options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0)
        return errno;
    if (options.close_other_fds) {
        // With report_fd 7, this closes 3 to 6 and the next call 8 upward, keeping the pipe usable
        // for reporting a failed exec.
        if (report_fd > 3)
            close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
        close_range(static_cast<unsigned>(report_fd) + 1, UINT_MAX, 0);
    }
    if (options.new_session && setsid() < 0)
        return errno;
    if (envp)
        execve(argv[0], argv, envp);
    else
        execv(argv[0], argv);
    return errno;
}

// The pointers borrow from texts, which must outlive them unchanged. An empty list gives just the
// terminating null, so replace_env with no entries means an empty environment.
std::vector<char*> PointersTo(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, const ChildOptions& options)
{
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> args = PointersTo(argv);
    std::vector<char*> env = PointersTo(options.env);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        int error = SetUpAndExec(args.data(), options.replace_env ? env.data() : nullptr, options,
                                 report[1]);
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held this end open, the read below could never see end of file.
    close(report[1]);
    int child_error = 0;
    ssize_t n;
    do
        n = read(report[0], &child_error, sizeof child_error);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        // Reaps the failed child first, as waiting may overwrite errno.
        WaitChild(pid);
        errno = child_error ? child_error : ECHILD;
        return -1;
    }
    return pid;
}

int WaitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -2;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

DefaultSigchldScope::DefaultSigchldScope() : previous_{}
{
    if (sigaction(SIGCHLD, nullptr, &previous_) != 0)
        return;
    // Children already stay waitable here, so changed_ stays false and the destructor restores
    // nothing.
    if (previous_.sa_handler != SIG_IGN && !(previous_.sa_flags & SA_NOCLDWAIT))
        return;
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    changed_ = sigaction(SIGCHLD, &dfl, nullptr) == 0;
}

DefaultSigchldScope::~DefaultSigchldScope()
{
    if (changed_)
        sigaction(SIGCHLD, &previous_, nullptr);
}
