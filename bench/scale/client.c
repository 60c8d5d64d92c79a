/* Many event streams through a web server on loopback: opens them, appends
 * lines to the log they follow, and checks that every stream receives every
 * line exactly once, in order, each message closed by the right identifier.
 *
 *   client PORT TOKEN LOG N LINES GAP_MS
 *
 * LOG is the empty file that the network's `current` names. The client
 * writes one line to it first; a fresh stream's first message holds it, and
 * a stream that has it is open. Then, talking to its parent:
 *
 *   prints "open N MS"       all N streams are open, after MS milliseconds
 *   reads  "go"              then appends LINES lines GAP_MS apart, waits
 *                            until every stream has them, and prints its
 *                            figures as "name value" lines, then "done"
 *   reads  end of input      closes every stream and exits: 0 when every
 *                            line reached every stream, else 1
 *
 * Latency is from the append's write to the read that completed the
 * message holding the line, in nanoseconds. The streams are read by several
 * threads, each with its own share, so that the client is not what the
 * figures measure. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define TIMEOUT_MS 30000
/* Streams being opened at once: a burst of 10,000 connects would overflow
 * the server's listen queue. */
#define WINDOW 256
#define THREADS 8

enum { CONNECTING, HEAD, CHUNK_SIZE, CHUNK_DATA, CHUNK_END, PLAIN, FAILED };

struct conn {
  int fd, state;
  long chunk;      /* bytes left in the chunk, or of its CRLF */
  char buf[1024];  /* the response head, then the event stream's line */
  size_t len;
  int next;        /* the line expected next */
  int msgstart;    /* the first line of the message being read */
  int inmsg;       /* 0 between messages, 1 after data, 2 after its id */
  int ep;          /* the epoll of the thread that reads it */
};

static long long now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("client: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

static struct conn *conns;
static int nconn, nlines, port;
static char **lines;        /* lines[0] is the first line, before any stream */
static long long *ends;     /* the log's size after each line */
static long long *appended; /* when each line was written */
static atomic_int nappended;
static long long *lat;      /* [stream * (nlines + 1) + line] */
static char logname[256], request[512];
static __thread long long readtime;
static atomic_int failures, keepalives, stop;
static atomic_int nopen, ndone; /* streams that have the first line, and every line */

static void fail(struct conn *c, const char *fmt, ...) {
  if (c->state == FAILED) return;
  if (failures++ < 5) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "client: stream %ld: ", (long)(c - conns));
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
  }
  c->state = FAILED;
  epoll_ctl(c->ep, EPOLL_CTL_DEL, c->fd, NULL);
}

/* ---- the lines ------------------------------------------------------ */

static const char *nicks[] = {"alice", "bob", "carol", "dave", "erin", "frank"};

static char *mkline(int seq) {
  char *s;
  const char *nick = nicks[seq % 6];
  if (asprintf(&s, "%ld :%s!~%s@host-%d.example.net PRIVMSG #wicker :seq=%d did anyone "
               "see that patch for rotation?\n", 1712000000L + seq, nick, nick, seq % 97,
               seq) < 0)
    die("out of memory");
  return s;
}

static void append(int log, int i) {
  size_t n = strlen(lines[i]);
  appended[i] = now();
  nappended = i + 1;
  if (write(log, lines[i], n) != (ssize_t)n) die("append to the log: %s", strerror(errno));
}

/* ---- one stream ----------------------------------------------------- */

static void sseline(struct conn *c) {
  const char *s = c->buf;
  size_t n = c->len;
  if (n == 0) {
    if (c->inmsg != 2) return fail(c, "a blank line outside a message");
    for (int i = c->msgstart; i < c->next; i++)
      lat[(long)(c - conns) * (nlines + 1) + i] = readtime - appended[i];
    c->inmsg = 0;
    nopen += c->msgstart == 0;
    ndone += c->next == nlines + 1;
  } else if (s[0] == ':') {
    if (c->inmsg) return fail(c, "a comment inside a message");
    keepalives++;
  } else if (n > 6 && !memcmp(s, "data: ", 6)) {
    if (c->inmsg == 2) return fail(c, "data after the id");
    if (c->next >= nappended) return fail(c, "a line that was never appended: %.*s",
                                          (int)n, s);
    const char *want = lines[c->next];
    if (n - 6 != strlen(want) - 1 || memcmp(s + 6, want, n - 6))
      return fail(c, "line %d is %.*s", c->next, (int)n, s);
    if (!c->inmsg) c->msgstart = c->next;
    c->next++;
    c->inmsg = 1;
  } else if (n > 4 && !memcmp(s, "id: ", 4)) {
    char want[300];
    snprintf(want, sizeof want, "id: %s/%lld", logname, ends[c->next - 1]);
    if (c->inmsg != 1 || n != strlen(want) || memcmp(s, want, n))
      return fail(c, "%.*s where %s was due", (int)n, s, want);
    c->inmsg = 2;
  } else {
    fail(c, "unexpected line %.*s", (int)n, s);
  }
}

static void sse(struct conn *c, const char *p, size_t n) {
  for (; n && c->state != FAILED; p++, n--) {
    if (*p != '\n') {
      if (c->len == sizeof c->buf) return fail(c, "a line longer than %zu", c->len);
      c->buf[c->len++] = *p;
      continue;
    }
    sseline(c);
    c->len = 0;
  }
}

static void head(struct conn *c) {
  c->buf[c->len] = 0;
  if (strncmp(c->buf, "HTTP/1.1 200 ", 13) && strncmp(c->buf, "HTTP/1.0 200 ", 13))
    return fail(c, "answered %.*s", (int)strcspn(c->buf, "\r\n"), c->buf);
  if (!strcasestr(c->buf, "\r\nContent-Type: text/event-stream"))
    return fail(c, "not an event stream: %s", c->buf);
  c->state = strcasestr(c->buf, "\r\nTransfer-Encoding: chunked") ? CHUNK_SIZE : PLAIN;
  c->len = 0;
}

/* Takes the body apart into chunks when it is chunked. */
static void body(struct conn *c, const char *p, size_t n) {
  while (n && c->state != FAILED) {
    if (c->state == HEAD) {
      c->buf[c->len++] = *p++, n--;
      if (c->len >= 4 && !memcmp(c->buf + c->len - 4, "\r\n\r\n", 4)) head(c);
      else if (c->len == sizeof c->buf - 1) fail(c, "a response head too long");
    } else if (c->state == PLAIN) {
      sse(c, p, n);
      n = 0;
    } else if (c->state == CHUNK_SIZE) {
      char ch = *p++;
      n--;
      if (ch == '\n') {
        if (c->chunk == 0) return fail(c, "the response ended");
        c->state = CHUNK_DATA;
      } else if (ch != '\r') {
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (d < 0) return fail(c, "a bad chunk size");
        c->chunk = c->chunk * 16 + d;
      }
    } else if (c->state == CHUNK_DATA) {
      size_t k = n < (size_t)c->chunk ? n : (size_t)c->chunk;
      sse(c, p, k);
      p += k, n -= k, c->chunk -= k;
      if (c->chunk == 0) c->state = CHUNK_END, c->chunk = 2;
    } else {  /* the CRLF after a chunk */
      p++, n--;
      if (--c->chunk == 0) c->state = CHUNK_SIZE;
    }
  }
}

static void connect_one(struct conn *c, int ep) {
  memset(c, 0, sizeof *c);
  c->ep = ep;
  c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c->fd < 0) die("socket: %s", strerror(errno));
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(c->fd, (struct sockaddr *)&a, sizeof a) && errno != EINPROGRESS)
    die("connect: %s", strerror(errno));
  struct epoll_event ev = {.events = EPOLLOUT, .data.u32 = (unsigned)(c - conns)};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev)) die("epoll_ctl: %s", strerror(errno));
}

static void ready(struct conn *c) {
  if (c->state == CONNECTING) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) return fail(c, "connect: %s", strerror(err));
    size_t n = strlen(request);
    if (write(c->fd, request, n) != (ssize_t)n) return fail(c, "send: %s", strerror(errno));
    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = (unsigned)(c - conns)};
    epoll_ctl(c->ep, EPOLL_CTL_MOD, c->fd, &ev);
    c->state = HEAD;
    return;
  }
  static __thread char buf[65536];
  ssize_t n = read(c->fd, buf, sizeof buf);
  readtime = now();
  if (n > 0) return body(c, buf, n);
  if (n < 0 && errno == EAGAIN) return;
  fail(c, "the connection ended (%s)", n < 0 ? strerror(errno) : "closed");
}

/* ---- the run -------------------------------------------------------- */

static void serve(int ep, int ms) {
  struct epoll_event evs[512];
  int k = epoll_wait(ep, evs, 512, ms);
  if (k < 0 && errno != EINTR) die("epoll_wait: %s", strerror(errno));
  for (int i = 0; i < k; i++) ready(&conns[evs[i].data.u32]);
}

/* One reader: opens every THREADS-th stream, a window at a time, then reads
 * them until told to stop. */
static void *reader(void *arg) {
  int ep = epoll_create1(EPOLL_CLOEXEC), started = 0, window = WINDOW / THREADS;
  long first = (long)arg;
  int mine = (nconn - first + THREADS - 1) / THREADS;
  struct conn **own = malloc(sizeof *own * (mine + 1));
  for (int i = 0; i < mine; i++) own[i] = &conns[first + (long)i * THREADS];
  while (!stop) {
    int pending = 0;
    for (int i = 0; i < started; i++) pending += own[i]->next == 0 && own[i]->state != FAILED;
    while (started < mine && pending++ < window) connect_one(own[started++], ep);
    serve(ep, 100);
    if (started == mine) break;
  }
  while (!stop) serve(ep, 100);
  free(own);
  return NULL;
}

static void open_all(pthread_t *th) {
  long long t0 = now(), last = t0;
  for (long t = 0; t < THREADS; t++) pthread_create(&th[t], NULL, reader, (void *)t);
  for (int before = 0; nopen + failures < nconn; usleep(10000)) {
    if (nopen + failures > before) last = now(), before = nopen + failures;
    if (now() - last > TIMEOUT_MS * 1000000LL)
      die("%d streams open, %d failed, the rest waiting for %d s", nopen, failures,
          TIMEOUT_MS / 1000);
  }
  printf("open %d %lld\n", nopen, (now() - t0) / 1000000);
}

/* Waits for a line from the parent; false at the end of its input. */
static int told(void) {
  char b[64];
  return fgets(b, sizeof b, stdin) != NULL;
}

static int cmpll(const void *a, const void *b) {
  long long x = *(const long long *)a, y = *(const long long *)b;
  return (x > y) - (x < y);
}

static long long pick(long long *xs, long n, double q) { return n ? xs[(long)((n - 1) * q)] : -1; }

static long long cpu_ns(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000LL +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000LL;
}

/* Per line, when its last stream had it; and over every stream and line. */
static long report(long long cpu) {
  long n = 0, complete = 0;
  long long *all = malloc(sizeof *all * nconn * nlines), *last = calloc(nlines, sizeof *last);
  for (int s = 0; s < nconn; s++) {
    complete += conns[s].next == nlines + 1 && !conns[s].inmsg && conns[s].state != FAILED;
    for (int i = 1; i <= nlines; i++) {
      long long v = lat[(long)s * (nlines + 1) + i];
      if (v < 0) continue;
      all[n++] = v;
      if (v > last[i - 1]) last[i - 1] = v;
    }
  }
  qsort(all, n, sizeof *all, cmpll);
  qsort(last, nlines, sizeof *last, cmpll);
  printf("streams %d\nlines %d\ndelivered %ld\ncomplete %ld\nfailed %d\nkeepalives %d\n"
         "p50_ns %lld\np99_ns %lld\nmax_ns %lld\nlast_p50_ns %lld\nlast_max_ns %lld\n"
         "client_cpu_ns %lld\ndone\n",
         nconn, nlines, n, complete, failures, keepalives, pick(all, n, .5), pick(all, n, .99),
         pick(all, n, 1), pick(last, nlines, .5), pick(last, nlines, 1), cpu);
  free(all), free(last);
  return complete;
}

static void nofile(int n) {
  struct rlimit r;
  getrlimit(RLIMIT_NOFILE, &r);
  rlim_t want = n + 64;
  if (r.rlim_cur >= want) return;
  if (r.rlim_max < want) r.rlim_max = want;  /* works as root */
  r.rlim_cur = want;
  if (setrlimit(RLIMIT_NOFILE, &r)) die("cannot have %d descriptors: %s", n + 64, strerror(errno));
}

int main(int argc, char **argv) {
  if (argc != 7) die("usage: client PORT TOKEN LOG N LINES GAP_MS");
  port = atoi(argv[1]);
  nconn = atoi(argv[4]), nlines = atoi(argv[5]);
  int gap_ms = atoi(argv[6]);
  const char *slash = strrchr(argv[3], '/');
  snprintf(logname, sizeof logname, "%s", slash ? slash + 1 : argv[3]);
  snprintf(request, sizeof request,
           "GET /wicker.cgi?network=bench&auth=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
           "Accept: text/event-stream\r\nCache-Control: no-cache\r\n\r\n", argv[2], port);
  setvbuf(stdout, NULL, _IOLBF, 0);
  nofile(nconn);

  lines = malloc(sizeof *lines * (nlines + 1));
  ends = malloc(sizeof *ends * (nlines + 1));
  appended = calloc(nlines + 1, sizeof *appended);
  for (int i = 0; i <= nlines; i++)
    lines[i] = mkline(i), ends[i] = (i ? ends[i - 1] : 0) + strlen(lines[i]);
  lat = malloc(sizeof *lat * nconn * (nlines + 1));
  memset(lat, 0xff, sizeof *lat * nconn * (nlines + 1));  /* -1: not received */
  conns = calloc(nconn, sizeof *conns);

  int log = open(argv[3], O_WRONLY | O_APPEND | O_CLOEXEC);
  if (log < 0) die("open %s: %s", argv[3], strerror(errno));
  append(log, 0);
  pthread_t th[THREADS];
  open_all(th);
  told();

  long long t = now(), cpu = cpu_ns();
  for (int i = 1; i <= nlines; i++, t += gap_ms * 1000000LL) {
    struct timespec ts = {t / 1000000000LL, t % 1000000000LL};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
    append(log, i);
  }
  long long deadline = now() + TIMEOUT_MS * 1000000LL;
  while (ndone + failures < nconn && now() < deadline) usleep(10000);
  long complete = report(cpu_ns() - cpu);

  while (told()) {}
  stop = 1;
  for (int i = 0; i < THREADS; i++) pthread_join(th[i], NULL);
  return complete == nconn && !failures ? 0 : 1;
}
