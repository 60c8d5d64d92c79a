// The seam over the system calls whose failures the tests provoke
// (EPIPE, ENOSPC, EXDEV...): the program calls these pointers, a test
// may point them elsewhere.
#pragma once
#include <sys/types.h>

namespace sys {
extern ssize_t (*write)(int fd, const void *buf, size_t n);
extern int (*open)(const char *path, int flags, mode_t mode);
extern int (*linkat)(int olddirfd, const char *oldpath, int newdirfd,
                     const char *newpath, int flags);
}  // namespace sys
