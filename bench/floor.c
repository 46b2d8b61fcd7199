/* The floor for a rotation: the least work that does the same job as
 * rotaline on POSIX, written plainly in C. It reads the folder, makes one
 * status read per entry, sorts the files newest first and writes one line
 * per file; then it acts on every file but the newest:
 *
 *   floor list           SOURCE         the dry run
 *   floor rename         SOURCE TARGET  one rename into the target folder per file
 *   floor rename-checked SOURCE TARGET  one rename that never replaces, and a
 *                                       status read that it moved the listed file
 *   floor copy           SOURCE TARGET  one copy per file (in the kernel, mode and
 *                                       times kept), then one syncfs of the target
 *   floor delete         SOURCE         one unlinkat per file
 *   floor delete-private SOURCE         a rename that never replaces to a private
 *                                       name, a status read that it is the listed
 *                                       file, and its unlinkat: a delete that
 *                                       removes only the listed file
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
    ino_t index;
    char name[256];
};

/* The rename never replaces; what it moved must be the listed file. */
static int rename_checked(int from_folder, const struct file* file, int to_folder) {
    struct stat moved;
    if (renameat2(from_folder, file->name, to_folder, file->name, RENAME_NOREPLACE) != 0) return 1;
    return fstatat(to_folder, file->name, &moved, AT_SYMLINK_NOFOLLOW) != 0 || moved.st_ino != file->index;
}

/* The listed file alone goes: under a private name, checked, removed. */
static int delete_private(int folder, const struct file* file, unsigned serial) {
    char away[64];
    struct stat status;
    snprintf(away, sizeof away, ".floor-%ld-%u.away", (long)getpid(), serial);
    if (renameat2(folder, file->name, folder, away, RENAME_NOREPLACE) != 0) return 1;
    if (fstatat(folder, away, &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_ino != file->index) return 1;
    return unlinkat(folder, away, 0) != 0;
}

static int newest_first(const void* a, const void* b) {
    const struct file *x = a, *y = b;
    return (x->written < y->written) - (x->written > y->written);
}

static int copy(int from_folder, const char* name, int to_folder) {
    const int from = openat(from_folder, name, O_RDONLY | O_NOFOLLOW);
    struct stat status;
    if (from < 0 || fstat(from, &status) != 0) return 1;
    const int to = openat(to_folder, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (to < 0) return 1;
    for (off_t left = status.st_size; left > 0;) {
        const ssize_t copied = copy_file_range(from, NULL, to, NULL, (size_t)left, 0);
        if (copied <= 0) return 1;
        left -= copied;
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    const int kept = fchmod(to, status.st_mode & 07777) == 0 && futimens(to, times) == 0;
    close(from);
    return close(to) == 0 && kept ? 0 : 1;
}

int main(int argc, char** argv) {
    const char* mode = argc >= 3 ? argv[1] : "";
    const int listing = strcmp(mode, "list") == 0, deleting = strcmp(mode, "delete") == 0;
    const int renaming = strcmp(mode, "rename") == 0, copying = strcmp(mode, "copy") == 0;
    const int checked = strcmp(mode, "rename-checked") == 0, private = strcmp(mode, "delete-private") == 0;
    if (!(listing || deleting || private || ((renaming || checked || copying) && argc >= 4))) {
        fprintf(stderr,
                "usage: floor list|delete|delete-private SOURCE | floor rename|rename-checked|copy SOURCE TARGET\n");
        return 2;
    }
    DIR* folder = opendir(argv[2]);
    if (folder == NULL) return 1;
    size_t count = 0, room = 1024;
    struct file* files = malloc(room * sizeof *files);
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
        struct stat status;
        if (fstatat(dirfd(folder), entry->d_name, &status, 0) != 0 || S_ISDIR(status.st_mode)) continue;
        if (count == room) files = realloc(files, (room *= 2) * sizeof *files);
        files[count].written = status.st_mtime;
        files[count].index = status.st_ino;
        strcpy(files[count++].name, entry->d_name);
    }
    qsort(files, count, sizeof *files, newest_first);
    const int target = renaming || checked || copying ? open(argv[3], O_RDONLY | O_DIRECTORY) : -1;
    int failed = 0;
    for (size_t i = 0; i < count; ++i) {
        struct tm local;
        localtime_r(&files[i].written, &local);
        char line[512];
        const int length =
            snprintf(line, sizeof line, "%s -> %02d/%02d/%04d %02d:%02d [%s]\n",
                     i == 0                ? "SKIP  "
                     : deleting || private ? "DELETE"
                                           : "MOVE  ",
                     local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, files[i].name);
        if (write(STDOUT_FILENO, line, (size_t)length) < 0) return 1;
        if (i == 0) continue;
        if (renaming) failed |= renameat(dirfd(folder), files[i].name, target, files[i].name) != 0;
        if (copying) failed |= copy(dirfd(folder), files[i].name, target);
        if (deleting) failed |= unlinkat(dirfd(folder), files[i].name, 0) != 0;
        if (checked) failed |= rename_checked(dirfd(folder), &files[i], target);
        if (private) failed |= delete_private(dirfd(folder), &files[i], (unsigned)i);
    }
    if (copying) failed |= syncfs(target) != 0;
    closedir(folder);
    free(files);
    return failed;
}
