// Starting a program as a child process, without a shell, and waiting for it.
//
//   ChildOptions options;
//   options.stdout_fd = pipe_write_end;
//   options.work_dir = folder;
//   pid_t pid = StartChild({"/usr/bin/zip", "-q", "-r", "-", "."}, options);
//   ...
//   int status = WaitChild(pid);
//
// StartChild knows before it returns whether the child reached the program:
// a child that cannot take its descriptors or working folder, or whose exec
// fails, reports the error through a close-on-exec pipe and ends. So a caller
// can still refuse cleanly (before writing a reply, for example).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct ChildOptions {
    // Descriptors placed on 0, 1 and 2 of the child: kKeepFd keeps the
    // parent's, kNullFd puts /dev/null there.
    static constexpr int kKeepFd = -1;
    static constexpr int kNullFd = -2;
    int stdin_fd = kKeepFd;
    int stdout_fd = kKeepFd;
    int stderr_fd = kKeepFd;
    // Every other descriptor is closed in the child (inherited lock files,
    // sockets, ...); by default only close-on-exec ones are.
    bool close_other_fds = false;
    // setsid() in the child.
    bool new_session = false;
    // The child's working folder; "" keeps the parent's.
    std::string work_dir;
    // Or an open folder the child enters by fchdir (>= 0; taken before
    // work_dir), so no path is resolved on the way there.
    int work_dir_fd = -1;
    // The child's whole environment ("NAME=value"); used only when
    // replace_env is set, else the child inherits the parent's.
    bool replace_env = false;
    std::vector<std::string> env;
};

// Starts argv[0] (a path, not searched in PATH) with argv. The child's
// signal mask is emptied and SIGPIPE and SIGCHLD set back to their defaults.
// The child's pid; -1 with errno set when argv is empty, the pipe or fork
// failed, or the child could not be set up or exec the program (that child
// has been reaped already).
pid_t StartChild(const std::vector<std::string>& argv, const ChildOptions& options);

// Waits for the child, repeating on EINTR. Its exit status (0 to 255); -1
// when it was ended by a signal; -2 (errno set) when waiting failed, ECHILD
// for example when SIGCHLD is ignored (see DefaultSigchldScope).
int WaitChild(pid_t pid);

// While it lives, SIGCHLD has its default disposition (an ignored SIGCHLD,
// or SA_NOCLDWAIT, lets children vanish unwaited); the previous disposition
// comes back at its end.
class DefaultSigchldScope {
public:
    DefaultSigchldScope();
    ~DefaultSigchldScope();
    DefaultSigchldScope(const DefaultSigchldScope&) = delete;
    DefaultSigchldScope& operator=(const DefaultSigchldScope&) = delete;

private:
    struct sigaction previous_;
    bool changed_ = false;
};
