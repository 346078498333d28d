// Real processes: pid files, liveness, signals and running programs.
#pragma once

#include <sys/types.h>

// The process id in a pid file (leading blanks, then decimal digits); 0 or
// less when the file is missing, unreadable or holds no positive number.
pid_t VLIBCReadPidFile(const char* path);

// 1 when process `pid` exists (also when we may not signal it), else 0.
int VLIBCProcAlive(pid_t pid);

// Sends `signal` to the process named by the pid file; 0 / -1.
int VLIBCProcSignalByPidFile(const char* path, int signal);

// Runs `program` with up to four arguments (the list ends at the first
// null) without a shell, and waits for it. Its exit status (0-255; 128 +
// signal number when killed), or -1 when it could not be started.
int VLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
              const char* arg4);

// fork() for a child that is meant to outlive its parent: 0 in the child,
// the child's pid in the parent, -1 (nothing started) on failure. The
// parent does not wait for it; once the parent ends, init adopts it. A
// caller that lives on reaps it with waitpid.
pid_t VLIBCProcForkChildNoWait();

// Starts `program` with up to four arguments (the list ends at the first
// null) without a shell, in the background: in a new session, standard
// streams on /dev/null, no other inherited descriptor, not waited for (it
// is not this process's child). 0 once the program has been reached; -1
// when it could not be started.
int VLIBCBackgroundExec(const char* program, const char* arg1, const char* arg2, const char* arg3,
                        const char* arg4);
