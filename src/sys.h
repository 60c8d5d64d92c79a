// The seam over the system calls whose failures the tests provoke
// (EPIPE, ENOSPC, EXDEV...): the program calls these pointers, a test
// may point them elsewhere.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace sys {
extern ssize_t (*write)(int fd, const void *buf, size_t n);
extern int (*open)(const char *path, int flags, mode_t mode);
extern int (*linkat)(int olddirfd, const char *oldpath, int newdirfd,
                     const char *newpath, int flags);
extern int (*inotify_add_watch)(int fd, const char *path, uint32_t mask);
}  // namespace sys
