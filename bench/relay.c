/* The bare relay: watch one file with inotify and copy what is appended to
 * standard output, nothing else. Says "ready" once the watch is in place. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, argv[1], IN_MODIFY) < 0) return 1;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || lseek(fd, 0, SEEK_END) < 0) return 1;
  if (write(1, "ready\n", 6) != 6) return 1;
  static char buf[65536];
  char ev[4096];
  for (;;) {
    if (read(in, ev, sizeof ev) <= 0) return 1;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      if (write(1, buf, n) != n) return 1;
  }
}
