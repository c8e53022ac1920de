// SPDX-License-Identifier: MIT
// Preloaded into a program (LD_PRELOAD) to stop it at one step: the first time it locks the
// file named by SKYLAMP_STOP_AT_FLOCK_OF with flock(), it stops itself (SIGSTOP) before the
// lock is taken; SIGCONT lets it go on. A test makes a race happen with it, not by luck.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int stopped;

int flock(int fd, int operation)
{
    // Copied, not cast: ISO C has no conversion from an object pointer to a function pointer.
    void *symbol = dlsym(RTLD_NEXT, "flock");
    int (*next)(int, int);
    memcpy(&next, &symbol, sizeof next);
    const char *wanted = getenv("SKYLAMP_STOP_AT_FLOCK_OF");
    if (wanted && !stopped) {
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (strcmp(target, wanted) == 0) {
                stopped = 1;
                raise(SIGSTOP);
            }
        }
    }
    return next(fd, operation);
}
