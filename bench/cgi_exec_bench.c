/* Whole-process cost of a CGI program: spawns it `runs` times with standard
 * input from a file and standard output to /dev/null, waits for each, and
 * prints the per-run averages of one round: "<wall us> <cpu us> <faults>",
 * where cpu is user + system time of the children (loading included) and
 * faults their minor page faults (steady, and on a virtual machine each one
 * is costly). The caller runs several rounds, interleaved with its peer, and
 * takes medians.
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

struct children_usage {
    double cpu_us;
    double faults;
};

static struct children_usage children_usage(void)
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    struct children_usage u = {
        (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec,
        (double)ru.ru_minflt};
    return u;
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
    if (runs < 1)
        runs = 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[2], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double start = now_us();
    struct children_usage before = children_usage();
    for (int i = 0; i < runs; ++i) {
        pid_t pid;
        int status;
        if (posix_spawn(&pid, argv[3], &actions, NULL, argv + 3, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s failed\n", argv[3]);
            return 1;
        }
    }
    double wall = (now_us() - start) / runs;
    struct children_usage after = children_usage();
    printf("%.1f %.1f %.1f\n", wall, (after.cpu_us - before.cpu_us) / runs,
           (after.faults - before.faults) / runs);
    return 0;
}
