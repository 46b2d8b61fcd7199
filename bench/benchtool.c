/* Helpers of the rotation benchmark:
 *
 *   benchtool make FOLDER COUNT [SIZE]
 *                                  COUNT files of SIZE bytes (default 0) with
 *                                  distinct last-write times (a minute apart),
 *                                  made in shuffled order
 *   benchtool restore FROM TO      renames every file of FROM back into TO
 *   benchtool time COMMAND...      runs COMMAND with its output discarded and
 *                                  prints "seconds peak-kilobytes user system"
 *                                  (the last two the CPU seconds it spent in
 *                                  its own code and in the kernel)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int make(const char* path, long count, long size) {
    if (mkdir(path, 0755) != 0) return 1;
    const int folder = open(path, O_RDONLY | O_DIRECTORY);
    char* content = calloc(1, (size_t)size + 1);
    memset(content, 'x', (size_t)size);
    const long step = 7919; /* a prime that divides none of the counts: every index once */
    for (long i = 0; i < count; ++i) {
        const long index = (i * step) % count;
        char name[64];
        snprintf(name, sizeof name, "file-%07ld.log", index);
        const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file < 0 || write(file, content, (size_t)size) != size) return 1;
        const struct timespec times[2] = {{1700000000 + index * 60, 0}, {1700000000 + index * 60, 0}};
        futimens(file, times);
        close(file);
    }
    close(folder);
    free(content);
    return 0;
}

static int restore(const char* from, const char* to) {
    DIR* folder = opendir(from);
    const int target = open(to, O_RDONLY | O_DIRECTORY);
    if (folder == NULL || target < 0) return 1;
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
        if (entry->d_name[0] == '.') continue;
        if (renameat(dirfd(folder), entry->d_name, target, entry->d_name) != 0) return 1;
    }
    closedir(folder);
    return 0;
}

static int timed(char** command) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f %ld %.6f %.6f\n", (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, usage.ru_maxrss,
           usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "make") == 0) return make(argv[2], atol(argv[3]), argc >= 5 ? atol(argv[4]) : 0);
    if (argc >= 4 && strcmp(argv[1], "restore") == 0) return restore(argv[2], argv[3]);
    if (argc >= 3 && strcmp(argv[1], "time") == 0) return timed(argv + 2);
    fprintf(stderr, "usage: benchtool make FOLDER COUNT [SIZE] | restore FROM TO | time COMMAND...\n");
    return 2;
}
