/* The floor for a rotation: the least work that does the same job as
 * rotaline on POSIX, written plainly in C. It reads the folder, makes one
 * status read per entry, sorts the files newest first and writes one line
 * per file; in rename mode it also renames every file but the newest into
 * the target folder.
 *
 *   floor list   SOURCE          the dry run
 *   floor rename SOURCE TARGET   the move of all but the newest file
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct file {
    time_t written;
    char name[256];
};

static int newest_first(const void *a, const void *b) {
    const struct file *x = a, *y = b;
    return (x->written < y->written) - (x->written > y->written);
}

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "rename") == 0 && argc < 4)) {
        fprintf(stderr, "usage: floor list SOURCE | floor rename SOURCE TARGET\n");
        return 2;
    }
    const int renaming = strcmp(argv[1], "rename") == 0;
    DIR *folder = opendir(argv[2]);
    if (folder == NULL) return 1;
    size_t count = 0, room = 1024;
    struct file *files = malloc(room * sizeof *files);
    for (struct dirent *entry; (entry = readdir(folder)) != NULL;) {
        struct stat status;
        if (fstatat(dirfd(folder), entry->d_name, &status, 0) != 0 || S_ISDIR(status.st_mode)) continue;
        if (count == room) files = realloc(files, (room *= 2) * sizeof *files);
        files[count].written = status.st_mtime;
        strcpy(files[count++].name, entry->d_name);
    }
    qsort(files, count, sizeof *files, newest_first);
    const int target = renaming ? open(argv[3], O_RDONLY | O_DIRECTORY) : -1;
    for (size_t i = 0; i < count; ++i) {
        struct tm local;
        localtime_r(&files[i].written, &local);
        char line[512];
        const int length = snprintf(line, sizeof line, "%s -> %02d/%02d/%04d %02d:%02d [%s]\n",
                                    i == 0 ? "SKIP  " : "MOVE  ", local.tm_mon + 1, local.tm_mday,
                                    local.tm_year + 1900, local.tm_hour, local.tm_min, files[i].name);
        if (write(STDOUT_FILENO, line, (size_t)length) < 0) return 1;
        if (renaming && i > 0) renameat(dirfd(folder), files[i].name, target, files[i].name);
    }
    closedir(folder);
    free(files);
    return 0;
}
