/* The reader of the backlog benchmark: drains standard input until its end,
 * or until what it has read ends with the text given as argument (the
 * stream's identifier line at the log's full size). Prints the byte count. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  const char *term = argc > 1 ? argv[1] : "";
  size_t tl = strlen(term);
  if (tl > 4096) return 2;
  static char buf[1 << 17];
  char last[4096];  /* the final bytes read so far, right-aligned */
  size_t have = 0;
  unsigned long long total = 0;
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) {
    total += n;
    if (!tl) continue;
    if ((size_t)n >= tl) {
      memcpy(last, buf + n - tl, tl);
    } else {
      memmove(last, last + n, tl - n);
      memcpy(last + tl - n, buf, n);
    }
    have = have + n > tl ? tl : have + n;
    if (have == tl && memcmp(last, term, tl) == 0) break;
  }
  printf("%llu\n", total);
  return 0;
}
