/*
 * Checks paths before handing them to system calls, and writes whole buffers to a descriptor. Each
 * path wrapper goes through cpath first; a null from it becomes -1 or false with errno set, and no
 * system call is made. readlink, unlink and stat bypass the raw pointers.
 */
#include "sys.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace sys {
namespace raw {
ssize_t (*write)(int, const void *, size_t) = ::write;
// ::open is variadic, so its address does not fit this three-argument pointer; the lambda does.
int (*open)(const char *, int, mode_t) = [](const char *p, int f, mode_t m) { return ::open(p, f, m); };
int (*linkat)(int, const char *, int, const char *, int) = ::linkat;
int (*inotify_init1)(int) = ::inotify_init1;
int (*inotify_add_watch)(int, const char *, uint32_t) = ::inotify_add_watch;
}  // namespace raw

namespace {
// The one place where a path becomes a C string.
const char *cpath(const std::string &path) {
  if (path.find('\0') == path.npos) return path.c_str();
  errno = EINVAL;
  return nullptr;
}
}  // namespace

int open(const std::string &path, int flags, mode_t mode) {
  const char *p = cpath(path);
  return p ? raw::open(p, flags, mode) : -1;
}

bool readlink(const std::string &path, std::string &target) {
  const char *p = cpath(path);
  if (!p) return false;
  char buf[PATH_MAX];
  ssize_t n = ::readlink(p, buf, sizeof buf);
  if (n < 0) return false;
  // readlink adds no terminating NUL, so n gives the length.
  target.assign(buf, n);
  return true;
}

int link(const std::string &from, const std::string &to, int flags) {
  const char *f = cpath(from), *t = cpath(to);
  return f && t ? raw::linkat(AT_FDCWD, f, AT_FDCWD, t, flags) : -1;
}

int unlink(const std::string &path) {
  const char *p = cpath(path);
  return p ? ::unlink(p) : -1;
}

int inotify_add_watch(int fd, const std::string &path, uint32_t mask) {
  const char *p = cpath(path);
  return p ? raw::inotify_add_watch(fd, p, mask) : -1;
}

int stat(const std::string &path, struct stat &st) {
  const char *p = cpath(path);
  return p ? ::stat(p, &st) : -1;
}

bool writeall(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t k = raw::write(fd, b.data(), b.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) {
      // Clears a stale errno, so that writeout reports "short write" instead of an older error.
      errno = 0;
      return false;
    }
    // If 4 of 10 bytes were taken, the next turn writes the other 6.
    b.remove_prefix(k);
  }
  return true;
}
}  // namespace sys
