/* The least a first connection's backlog can cost: read the log in 64 KiB
 * blocks and write the response head, "data: ", each line and its line
 * feed, and the identifier line, through a buffer of SIZE bytes (at most
 * 64 KiB) filled to its last byte. No carriage returns, no rotation lines,
 * no waiting for more: it exits at the end.
 *
 *   floor_stream LOG NAME SIZE     NAME is the log's name in the identifier */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char out[64 << 10];
static size_t used, size;

static void flush(void) {
  for (size_t at = 0; at < used;) {
    ssize_t n = write(1, out + at, used - at);
    if (n <= 0) _exit(1);
    at += n;
  }
  used = 0;
}

static void put(const char *p, size_t n) {
  while (n > size - used) {
    size_t k = size - used;
    memcpy(out + used, p, k);
    used += k, p += k, n -= k;
    flush();
  }
  memcpy(out + used, p, n);
  used += n;
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  size = (size_t)atol(argv[3]);
  if (size == 0 || size > sizeof out) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  static char block[64 << 10];
  const char head[] = "Status: 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
  put(head, sizeof head - 1);
  flush();
  long long total = 0;
  int open = 0; /* inside a line that the last block did not end */
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) {
    total += n;
    for (const char *p = block, *end = block + n; p < end;) {
      if (!open) put("data: ", 6);
      const char *nl = memchr(p, '\n', end - p);
      open = !nl;
      if (!nl) nl = end;
      put(p, nl - p + !open);
      p = nl + !open;
    }
  }
  if (n < 0 || open) return 1;
  char id[512];
  int k = snprintf(id, sizeof id, "id: %s/%lld\n\n", argv[2], total);
  put(id, k);
  flush();
  return 0;
}
