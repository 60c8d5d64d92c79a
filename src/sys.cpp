#include "sys.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace sys {
ssize_t (*write)(int, const void *, size_t) = ::write;
int (*open)(const char *, int, mode_t) = [](const char *p, int f, mode_t m) { return ::open(p, f, m); };
int (*linkat)(int, const char *, int, const char *, int) = ::linkat;
int (*inotify_add_watch)(int, const char *, uint32_t) = ::inotify_add_watch;

bool writeall(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t k = sys::write(fd, b.data(), b.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) {
      errno = 0;
      return false;
    }
    b.remove_prefix(k);
  }
  return true;
}
}  // namespace sys
