// The program's way to the system calls that take paths, and the seam over
// the calls whose failures the tests provoke (EPIPE, ENOSPC, EXDEV...).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sys {
// The program calls these pointers; a test may point them elsewhere.
namespace raw {
extern ssize_t (*write)(int fd, const void *buf, size_t n);
extern int (*open)(const char *path, int flags, mode_t mode);
extern int (*linkat)(int olddirfd, const char *oldpath, int newdirfd,
                     const char *newpath, int flags);
extern int (*inotify_init1)(int flags);
extern int (*inotify_add_watch)(int fd, const char *path, uint32_t mask);
}  // namespace raw

// Every path reaches the system through these, relative to the working
// directory. A path holding a NUL byte fails with EINVAL, as the system
// fails a path it cannot take: cut short there, it would name another file.
int open(const std::string &path, int flags, mode_t mode = 0);
bool readlink(const std::string &path, std::string &target);
int link(const std::string &from, const std::string &to, int flags);
int unlink(const std::string &path);
int inotify_add_watch(int fd, const std::string &path, uint32_t mask);
int stat(const std::string &path, struct stat &st);

// Writes all of b through write, again after a partial write or EINTR.
// False when a write fails, with errno set; errno is 0 when a write took
// nothing.
bool writeall(int fd, std::string_view b);
}  // namespace sys
