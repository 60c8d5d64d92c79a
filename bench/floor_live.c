/* The least a live line can cost a stream: only the calls it cannot do
 * without. A poll on the inotify descriptor (and on standard output, which
 * tells a departed client), bounded by the 30 s after which a quiet stream
 * must send its keep-alive; one read of inotify, one pread of what was
 * appended, and one write of the message, the same bytes wicker.cgi sends.
 * It resumes at HTTP_LAST_EVENT_ID ("name/offset") in networks/bench, as the
 * program does; it checks no token, follows no rotation, sends no keep-alive
 * (none falls due in the benchmark) and holds no long line. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(void) {
  const char *id = getenv("HTTP_LAST_EVENT_ID");
  const char *slash = id ? strchr(id, '/') : NULL;
  if (!slash) return 2;
  char name[256], path[300];
  snprintf(name, sizeof name, "%.*s", (int)(slash - id), id);
  snprintf(path, sizeof path, "networks/bench/%s", name);
  size_t namelen = strlen(name);
  long long pos = atoll(slash + 1);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || in < 0 || inotify_add_watch(in, path, IN_MODIFY) < 0) return 1;
  const char head[] = "Status: 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
  if (write(1, head, sizeof head - 1) != sizeof head - 1) return 1;
  static char buf[65536], out[7 * 65536 + 1024]; /* a line of one byte takes seven */
  char ev[4096];
  for (;;) {
    struct pollfd fds[2] = {{1, 0, 0}, {in, POLLIN, 0}};
    if (poll(fds, 2, 30000) < 0) return 1;
    if (fds[0].revents) return 0;
    if (read(in, ev, sizeof ev) <= 0) return 1;
    ssize_t n = pread(fd, buf, sizeof buf, pos);
    if (n < 0) return 1;
    size_t k = 0;
    for (char *p = buf, *end = buf + n, *nl; (nl = memchr(p, '\n', end - p)); p = nl + 1) {
      memcpy(out + k, "data: ", 6);
      memcpy(out + k + 6, p, nl + 1 - p);
      k += 6 + (nl + 1 - p);
      pos += nl + 1 - p;
    }
    if (!k) continue;
    memcpy(out + k, "id: ", 4);
    memcpy(out + k + 4, name, namelen);
    k += 4 + namelen;
    out[k++] = '/';
    char digits[24], *d = digits + sizeof digits;
    long long v = pos;
    do *--d = (char)('0' + v % 10); while ((v /= 10) > 0);
    memcpy(out + k, d, digits + sizeof digits - d);
    k += digits + sizeof digits - d;
    memcpy(out + k, "\n\n", 2);
    k += 2;
    if (write(1, out, k) != (ssize_t)k) return 1;
  }
}
