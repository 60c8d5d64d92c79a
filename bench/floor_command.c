/* The least a command request can cost: read the environment and the body,
 * check the token, write the command into an unnamed file in outq, link it
 * under its name, answer. No allocation, no buffering, one write each. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Answers one posted form in a single pass: main() fills body from standard input, field() decodes
   the four values inside it, and the pointers it hands back stay in that buffer. The token is
   compared before anything is created in outq. answer() then reports either outcome with a 200
   status, while a malformed request or a failed call ends with exit status 1 and no answer. */
static char body[65536];

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes in place the value of name in the url-encoded form; NULL when absent. */
static const char *field(char *form, size_t n, const char *name, size_t *len) {
  size_t nl = strlen(name);
  for (char *p = form, *end = form + n; p < end;) {
    char *amp = memchr(p, '&', end - p);
    char *stop = amp ? amp : end;
    if ((size_t)(stop - p) > nl && memcmp(p, name, nl) == 0 && p[nl] == '=') {
      /* Decoding never lengthens a value, so out cannot overtake in: "a%20b" shrinks from 5 bytes
         to "a b" and sets *len to 3. No terminator is written, which is why callers carry the
         length. */
      char *in = p + nl + 1, *out = in;
      const char *v = in;
      while (in < stop) {
        if (*in == '+') {
          *out++ = ' ', in++;
        } else if (*in == '%' && stop - in >= 3 && hexval(in[1]) >= 0 && hexval(in[2]) >= 0) {
          *out++ = (char)(hexval(in[1]) * 16 + hexval(in[2])), in += 3;
        } else {
          *out++ = *in++;
        }
      }
      *len = out - v;
      return v;
    }
    p = stop + 1;
  }
  return NULL;
}

static void answer(const char *s) {
  char head[] = "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  char out[256];
  int n = snprintf(out, sizeof out, "%s%s", head, s);
  if (write(1, out, n) != n) _exit(1);
}

int main(void) {
  const char *cl = getenv("CONTENT_LENGTH");
  if (!getenv("REQUEST_METHOD") || !cl) return 1;
  size_t want = strtoul(cl, NULL, 10), n = 0;
  if (want > sizeof body) return 1;
  /* A pipe or socket may deliver the body in pieces; input that ends before CONTENT_LENGTH bytes
     is a failure. */
  while (n < want) {
    ssize_t r = read(0, body + n, want - n);
    if (r <= 0) return 1;
    n += r;
  }
  size_t netlen = 0, authlen = 0, textlen = 0, targetlen = 0;
  const char *net = field(body, n, "network", &netlen);
  const char *auth = field(body, n, "auth", &authlen);
  const char *text = field(body, n, "text", &textlen);
  const char *target = field(body, n, "target", &targetlen);
  if (!net || !auth || !text || !target) return 1;

  char path[512], tok[256];
  snprintf(path, sizeof path, "networks/%.*s/authtok", (int)netlen, net);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  ssize_t tl = read(fd, tok, sizeof tok);
  close(fd);
  while (tl > 0 && (tok[tl - 1] == '\n' || tok[tl - 1] == ' ')) tl--;
  /* Lengths are compared first, so a mere prefix of the token does not match, and an empty token
     file refuses every request. */
  if (tl <= 0 || (size_t)tl != authlen || memcmp(tok, auth, authlen) != 0) {
    answer("NO: Invalid authtok\n");
    return 0;
  }

  char line[70000];
  int ll = snprintf(line, sizeof line, "PRIVMSG %.*s :%.*s\n", (int)targetlen, target,
                    (int)textlen, text);
  snprintf(path, sizeof path, "networks/%.*s/outq", (int)netlen, net);
  /* The file has no name until linkat(), so a reader of outq cannot meet a half-written command,
     and an early exit leaves nothing behind. */
  fd = open(path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, line, ll) != ll) return 1;
  char from[64];
  snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  for (long t = time(NULL);; t++) {
    snprintf(path, sizeof path, "networks/%.*s/outq/cgi.%ld", (int)netlen, net, t);
    /* linkat() does not replace an existing name: if cgi.100 is taken, the loop tries cgi.101.
       AT_SYMLINK_FOLLOW makes it link the open file rather than the /proc symlink. */
    if (linkat(AT_FDCWD, from, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) break;
    if (errno != EEXIST) return 1;
  }
  close(fd);
  answer("OK\n");
  return 0;
}
