/* Whole-process cost of a CGI program: spawns it `runs` times with standard
 * input from a file and standard output to /dev/null, waits for each, and
 * prints the best per-run wall time and the best per-run CPU time (user +
 * system of the children, loading included) of three rounds, in
 * microseconds: "<wall> <cpu>". CPU time is the steadier figure on a busy
 * machine.
 * Usage: bench_cgi_exec RUNS STDIN_FILE PROGRAM [ARGS...]
 * The environment (the request's CGI variables) is passed on unchanged. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double children_cpu_us(void)
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec +
           ru.ru_stime.tv_usec;
}

static double now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s RUNS STDIN_FILE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    int runs = atoi(argv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[2], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double best = -1, best_cpu = -1;
    for (int round = 0; round < 3; ++round) {
        double start = now_us();
        double start_cpu = children_cpu_us();
        for (int i = 0; i < runs; ++i) {
            pid_t pid;
            int status;
            if (posix_spawn(&pid, argv[3], &actions, NULL, argv + 3, environ) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                fprintf(stderr, "%s failed\n", argv[3]);
                return 1;
            }
        }
        double per_run = (now_us() - start) / runs;
        double cpu_per_run = (children_cpu_us() - start_cpu) / runs;
        if (best < 0 || per_run < best)
            best = per_run;
        if (best_cpu < 0 || cpu_per_run < best_cpu)
            best_cpu = cpu_per_run;
    }
    printf("%.1f %.1f\n", best, best_cpu);
    return 0;
}
