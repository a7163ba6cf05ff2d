/* A slow disk under a program, preloaded: each fsync or fdatasync of a file under
 * $SLOWSYNC_DIR waits $SLOWSYNC_MS (default 2000) and is noted, before it starts, as a
 * line "sync PATH" appended to $SLOWSYNC_LOG, and as "synced PATH" once it has waited.
 * While the file $SLOWSYNC_KILL exists, such a sync kills the process instead (SIGKILL):
 * a program killed at its first file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void note(const char *what, const char *path)
{
    const char *log = getenv("SLOWSYNC_LOG");
    if (!log || !*log)
        return;
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (out < 0)
        return;
    char line[4200];
    const int n = snprintf(line, sizeof line, "%s %s\n", what, path);
    if (write(out, line, (size_t)n) < 0) {
    }
    close(out);
}

static int slowly(int fd)
{
    const char *folder = getenv("SLOWSYNC_DIR");
    if (!folder || !*folder)
        return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    const size_t prefix = strlen(folder);
    if (strncmp(path, folder, prefix) != 0 || path[prefix] != '/')
        return 0;
    note("sync", path);
    const char *kill = getenv("SLOWSYNC_KILL");
    if (kill && *kill && access(kill, F_OK) == 0)
        raise(SIGKILL);
    const char *ms = getenv("SLOWSYNC_MS");
    const long wait = ms && *ms ? atol(ms) : 2000;
    struct timespec t = {wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
    note("synced", path);
    return 1;
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slowly(fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slowly(fd);
    return real(fd);
}
