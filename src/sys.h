// The seam over the system calls whose failures the tests provoke
// (EPIPE, ENOSPC, EXDEV...): the program calls these pointers, a test
// may point them elsewhere.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace sys {
extern ssize_t (*write)(int fd, const void *buf, size_t n);
extern int (*open)(const char *path, int flags, mode_t mode);
extern int (*linkat)(int olddirfd, const char *oldpath, int newdirfd,
                     const char *newpath, int flags);
extern int (*inotify_add_watch)(int fd, const char *path, uint32_t mask);

// Writes all of b through write, again after a partial write or EINTR.
// False when a write fails, with errno set; errno is 0 when a write took
// nothing.
bool writeall(int fd, std::string_view b);
}  // namespace sys
