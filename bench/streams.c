/* Drives event streams for the benchmark, in the tree of the current
 * directory (networks/bench with its authtok). Every message a stream
 * delivers is checked byte for byte, so a broken stream fails the run.
 *
 *   streams gen PATH BYTES                      write a log of IRC lines
 *   streams latency WICKER RELAY COUNT GAP_US   single appends, both kinds
 *   streams fanout KIND PROG N ROUNDS           N idle streams, one append
 *   streams soak PROG N SECONDS RATE ROTATE_S   N streams, growing log
 *
 * KIND is "wicker" (the CGI program, resuming at the end of the log),
 * "floor" (floor_live, started as the program is) or "relay" (the bare
 * relay). Times are printed in nanoseconds; fanout also prints the CPU time
 * its streams spent on its rounds. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define NETDIR "networks/bench"
/* Compared byte for byte by awaitready, so it must match the head that both wicker.cgi and
   floor_live write; a reordered or added header fails the run. */
#define HEAD "Status: 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
#define TIMEOUT_MS 20000

/* The monotonic clock does not jump when the system time is set, so differences between two calls
   hold as durations and deadlines. */
static long long now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* The streams started so far, ended by die() so that none outlives a
 * failed run. */
static pid_t *started;
/* Grows by one in start() and falls back to 0 in stop(), which has reaped the processes by then;
   the array itself is kept for reuse. */
static int nstarted;

/* Arguments such as strerror(errno) are evaluated by the caller, so the kills here cannot alter
   the reported error. */
static void die(const char *fmt, ...) {
  for (int i = 0; i < nstarted; i++) kill(started[i], SIGKILL);
  va_list ap;
  va_start(ap, fmt);
  fputs("streams: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

/* ---- realistic IRC lines -------------------------------------------- */

static unsigned long long rng = 88172645463325252ULL;
/* A xorshift generator with a fixed seed, so the same sequence of calls yields the same lines in
   every run. The state must not be 0, which would stay 0, and n must not be 0. The result lies in
   0 to n - 1. */
static unsigned rnd(unsigned n) {
  rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
  return (unsigned)(rng % n);
}

/* mkline draws from this table and the next with the literal counts 12 and 38; change the counts
   together with the entries. */
static const char *nicks[] = {"alice", "bob", "carol", "dave", "erin", "frank",
                              "grace", "heidi", "ivan", "judy", "mallory", "oscar"};
static const char *words[] = {
    "the", "build", "is", "green", "again", "did", "anyone", "see", "that", "patch",
    "for", "rotation", "works", "on", "my", "machine", "lunch", "?", "ok", "merged",
    "thanks", "lol", "brb", "meeting", "in", "five", "minutes", "server", "restart",
    "tonight", "please", "review", "ticket", "deploy", "failed", "retrying", "now", "yes"};

/* One line of 80 to 120 bytes, line feed included, carrying seq. */
static int mkline(char *out, unsigned long seq) {
  /* rnd(41) gives 0 to 40, hence a target of 80 to 120 bytes. */
  int want = 80 + rnd(41);
  const char *nick = nicks[rnd(12)];
  int n = sprintf(out, "%ld :%s!~%s@host-%u.example.net PRIVMSG #wicker :seq=%lu",
                  1712000000L + (long)(seq / 10), nick, nick, rnd(250), seq);
  /* When the fixed part alone reaches the target, the target moves up to n + 1, so that the cut
     below cannot take digits off seq. */
  if (n >= want) want = n + 1;
  while (n < want - 1) n += sprintf(out + n, " %s", words[rnd(38)]);
  /* The last word may overshoot, and is cut to leave room for the line feed. With want 90 and n
     86, " rotation" brings n to 95; it goes back to 89, and the line feed makes 90. */
  n = want - 1;
  /* The cut can fall just after the blank before a word; a full stop takes its place, so the text
     does not end in a space. */
  if (out[n - 1] == ' ') out[n - 1] = '.';
  out[n++] = '\n';
  out[n] = 0;
  return n;
}

/* Carries on after a partial write. The log descriptors are opened with O_APPEND, so each piece
   lands at the end of the file. */
static void writeall(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) die("write to log: %s", strerror(errno));
    p += w, n -= w;
  }
}

static int newlog(const char *name, int lines, off_t *size) {
  char path[256], line[256];
  snprintf(path, sizeof path, NETDIR "/%s", name);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) die("create %s: %s", path, strerror(errno));
  *size = 0;
  for (int i = 0; i < lines; i++) {
    int n = mkline(line, i);
    writeall(fd, line, n);
    *size += n;
  }
  return fd;
}

/* Writes whole lines until the size reaches bytes, so the log may end up to 119 bytes beyond it:
   asked for 100 with a first line of 90, it adds a second. The size printed is the real one. */
static int gen(const char *path, long long bytes) {
  FILE *f = fopen(path, "w");
  if (!f) die("create %s: %s", path, strerror(errno));
  static char buf[1 << 20];
  setvbuf(f, buf, _IOFBF, sizeof buf);
  char line[256];
  long long size = 0;
  for (unsigned long seq = 0; size < bytes; seq++) size += fwrite(line, 1, mkline(line, seq), f);
  /* The end of the log may still sit in the buffer, so a failed write can first show here. */
  if (fclose(f) != 0) die("write %s", path);
  printf("%lld\n", size);
  return 0;
}

/* ---- children ------------------------------------------------------- */

struct child {
  pid_t pid;
  /* The read end of the child's standard output. It is blocking, so it is read after poll or epoll
     has reported it. */
  int fd;
  /* Output not yet checked; a message must fit whole, since it is compared in one piece once
     complete. */
  char buf[8192];
  size_t len;
  long long done;  /* when the awaited message was complete; 0 while not */
  /* soak */
  int head, dead, errors, rotations;
  /* The seq the next log line must carry. It starts at 0, the first line of soak.0, because soak
     streams are given no identifier to resume at. */
  unsigned long next;
  /* The start of a line whose end has not been read yet, kept from one soakread to the next. */
  char carry[1024];
  size_t clen;
};

static char authtok[256];

/* Drops trailing line feeds and blanks, which would otherwise end up in the request URI; start()
   inserts the token there as it is, without escaping. */
static void readtoken(void) {
  int fd = open(NETDIR "/authtok", O_RDONLY);
  ssize_t n = fd < 0 ? -1 : read(fd, authtok, sizeof authtok - 1);
  if (n <= 0) die("cannot read " NETDIR "/authtok");
  while (n > 0 && (authtok[n - 1] == '\n' || authtok[n - 1] == ' ')) n--;
  authtok[n] = 0;
  close(fd);
}

static int errfd = 2;

/* Starts a stream on log name; resume (may be NULL) is the Last-Event-ID. */
static void start(struct child *c, const char *kind, const char *prog, const char *name,
                  const char *resume) {
  int p[2];
  /* Close-on-exec keeps this pipe out of children started later. If they inherited the read end, a
     stream could not notice that its reader has gone. The copies made by the dup2 actions stay
     open across exec. */
  if (pipe2(p, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errfd, 2);
  char uri[512], id[512], path[512];
  snprintf(uri, sizeof uri, "REQUEST_URI=/wicker.cgi?network=bench&auth=%s", authtok);
  snprintf(id, sizeof id, "HTTP_LAST_EVENT_ID=%s", resume ? resume : "");
  snprintf(path, sizeof path, NETDIR "/%s", name);
  /* The whole environment of the CGI program: nothing of the benchmark's own reaches it, so runs
     do not depend on the caller's shell. */
  char *wenv[] = {"REQUEST_METHOD=GET", "SERVER_PROTOCOL=HTTP/1.1", uri, id, NULL};
  char *wargv[] = {(char *)prog, NULL};
  char *renv[] = {NULL};
  char *rargv[] = {(char *)prog, path, NULL};
  int relay = strcmp(kind, "relay") == 0;
  /* Must come before posix_spawn, which stores the pid in the same structure. */
  memset(c, 0, sizeof *c);
  if (posix_spawn(&c->pid, prog, &fa, NULL, relay ? rargv : wargv, relay ? renv : wenv) != 0)
    die("cannot start %s", prog);
  posix_spawn_file_actions_destroy(&fa);
  /* While the parent held the write end too, a child's exit would not show as end of file on p[0]. */
  close(p[1]);
  c->fd = p[0];
  started = realloc(started, (nstarted + 1) * sizeof *started);
  started[nstarted++] = c->pid;
}

/* Signals every child before waiting for the first, so they end side by side. As it clears the
   whole started list, c must hold all the children on it. Read figures from /proc before calling
   this: the entries vanish once the processes are reaped. */
static void stop(struct child *c, int n) {
  for (int i = 0; i < n; i++) {
    kill(c[i].pid, SIGTERM);
    close(c[i].fd);
  }
  for (int i = 0; i < n; i++) waitpid(c[i].pid, NULL, 0);
  nstarted = 0;
}

/* Appends what the child has to say to its buffer; false at its end. */
static int take(struct child *c) {
  /* With a full buffer the read below would ask for 0 bytes, get 0, and look like the end of the
     stream. */
  if (c->len >= sizeof c->buf) die("stream %d sent more than expected", c->pid);
  ssize_t n = read(c->fd, c->buf + c->len, sizeof c->buf - c->len);
  if (n <= 0) return 0;
  c->len += n;
  return 1;
}

/* Waits until every child has sent exactly ready: the response head, or
 * the relay's word that its watch is in place. */
static void awaitready(struct child *c, int n, const char *ready) {
  struct pollfd *fds = calloc(n, sizeof *fds);
  long long deadline = now() + TIMEOUT_MS * 1000000LL;
  int left = n;
  for (int i = 0; i < n; i++) fds[i] = (struct pollfd){c[i].fd, POLLIN, 0};
  while (left) {
    if (now() > deadline) die("%d streams never answered", left);
    /* Wakes at least once a second, so that the deadline is checked even when nothing arrives. */
    if (poll(fds, n, 1000) < 0 && errno != EINTR) die("poll: %s", strerror(errno));
    for (int i = 0; i < n; i++) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      if (!take(&c[i])) die("stream %d ended before it was ready", c[i].pid);
      if (c[i].len < strlen(ready)) continue;
      /* The length must match too: the streams resume at the end of the log, so anything beyond
         the head is an error. */
      if (c[i].len != strlen(ready) || memcmp(c[i].buf, ready, c[i].len) != 0)
        die("stream %d began with %.*s", c[i].pid, (int)c[i].len, c[i].buf);
      c[i].len = 0;
      /* poll skips negative descriptors, so a stream that has answered is not read again here. */
      fds[i].fd = -1;
      left--;
    }
  }
  free(fds);
}

static const char *readyof(const char *kind) { return strcmp(kind, "relay") ? HEAD : "ready\n"; }

/* What a stream of kind delivers for line appended at size, name: log. */
static void expect(char *out, const char *kind, const char *line, const char *name,
                   off_t size) {
  /* size is the log's length after the append, so callers add the line first: a log of 2000 bytes
     and a line of 95 give an identifier ending in "/2095". The line brings its own line feed,
     which puts "id: " on a new line. */
  if (!strcmp(kind, "relay"))
    strcpy(out, line);
  else
    sprintf(out, "data: %.*sid: %s/%lld\n\n", (int)strlen(line), line, name, (long long)size);
}

static void rollup(pid_t pid, long *rss, long *pss) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE *f = fopen(path, "r");
  *rss = *pss = 0;
  /* A process that has gone counts as 0 in the sums. */
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    /* Both scans run on every line; one that does not match leaves its value untouched. Rss counts
       shared pages in full for each process, while Pss divides them among their users, so only Pss
       adds up sensibly over many streams. */
    sscanf(line, "Rss: %ld", rss);
    sscanf(line, "Pss: %ld", pss);
  }
  fclose(f);
}

/* Nanoseconds the process has run: exact, where the clock ticks of
 * /proc/PID/stat miss a stream's few microseconds a line. */
static long long runtime(pid_t pid) {
  char path[64], buf[128];
  snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
  int fd = open(path, O_RDONLY);
  ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf - 1);
  if (fd >= 0) close(fd);
  /* Ends the run instead of returning 0, which would distort the difference that fanout takes. */
  if (n <= 0) die("cannot read %s", path);
  buf[n] = 0;
  /* The first field is the time spent on the CPU; atoll stops at the blank after it. */
  return atoll(buf);
}

/* Whether the process holds an inotify instance: a stream without one polls
 * its log, and its figures would be of that. */
static int watching(pid_t pid) {
  char dir[64], path[320], target[64];
  snprintf(dir, sizeof dir, "/proc/%d/fd", pid);
  DIR *d = opendir(dir);
  int found = 0;
  for (struct dirent *e; d && !found && (e = readdir(d));) {
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    ssize_t n = readlink(path, target, sizeof target - 1);
    /* readlink does not terminate its result, so the comma expression does that before comparing.
       The test of n comes first, as readlink fails on "." and "..". */
    found = n > 0 && (target[n] = 0, !strcmp(target, "anon_inode:inotify"));
  }
  if (d) closedir(d);
  return found;
}

/* User and system CPU seconds the process has used. */
static double cputime(pid_t pid) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY);
  ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf - 1);
  if (fd >= 0) close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  /* The command name stands in parentheses and may itself hold blanks or parentheses, so counting
     fields starts after the last one. */
  char *p = strrchr(buf, ')');
  unsigned long ut = 0, st = 0;
  /* Skips eleven fields, from the state to the children's major faults, to reach user and system
     time in clock ticks. */
  if (p) sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
  return (double)(ut + st) / sysconf(_SC_CLK_TCK);
}

/* ---- latency -------------------------------------------------------- */

static int latency(const char *wicker, const char *relay, int count, int gap_us) {
  const char *kind[2] = {"wicker", "relay"}, *prog[2] = {wicker, relay};
  const char *name[2] = {"lat-w.log", "lat-r.log"};
  struct child c[2];
  int log[2];
  off_t size[2];
  for (int k = 0; k < 2; k++) {
    log[k] = newlog(name[k], 20, &size[k]);
    char resume[300];
    snprintf(resume, sizeof resume, "%s/%lld", name[k], (long long)size[k]);
    start(&c[k], kind[k], prog[k], name[k], resume);
    /* Waiting for the answer keeps start-up out of the first sample. */
    awaitready(&c[k], 1, readyof(kind[k]));
  }
  char line[256], want[512];
  for (int i = 0; i < count; i++)
    for (int j = 0; j < 2; j++) {
      /* Alternates who goes first: wicker then relay when i is 0, relay then wicker when i is 1,
         so neither kind is always measured after the other. */
      int k = (i + j) % 2;
      int n = mkline(line, i);
      size[k] += n;
      expect(want, kind[k], line, name[k], size[k]);
      struct pollfd pfd = {c[k].fd, POLLIN, 0};
      /* The line and the expected message are ready by now, so the interval holds just the append,
         the stream's work and the reading here. */
      long long t0 = now();
      writeall(log[k], line, n);
      while (c[k].len < strlen(want)) {
        if (poll(&pfd, 1, TIMEOUT_MS) != 1) die("%s: no message within the timeout", kind[k]);
        if (!take(&c[k])) die("%s: stream ended", kind[k]);
      }
      /* Taken before the comparison, to keep the check out of the figure. */
      long long t1 = now();
      if (c[k].len != strlen(want) || memcmp(c[k].buf, want, c[k].len) != 0)
        die("%s: sent %.*s, not %s", kind[k], (int)c[k].len, c[k].buf, want);
      c[k].len = 0;
      printf("%s %lld\n", kind[k], t1 - t0);
      /* Varies the pause, so appends do not fall into step with some periodic activity: a gap of
         1000 gives 1000 to 1500 microseconds. The + 1 keeps rnd's argument above 0 for tiny gaps. */
      usleep(gap_us + rnd(gap_us / 2 + 1));
    }
  stop(c, 2);
  return 0;
}

/* ---- fan-out -------------------------------------------------------- */

static int cmpll(const void *a, const void *b) {
  long long x = *(const long long *)a, y = *(const long long *)b;
  return (x > y) - (x < y);
}

static int fanout(const char *kind, const char *prog, int n, int rounds) {
  char name[64], resume[128], line[256], want[512];
  snprintf(name, sizeof name, "fan-%s.log", kind);
  off_t size;
  int log = newlog(name, 20, &size);
  snprintf(resume, sizeof resume, "%s/%lld", name, (long long)size);
  struct child *c = calloc(n, sizeof *c);
  /* Starts all streams before waiting for any, so their start-up overlaps. */
  for (int i = 0; i < n; i++) start(&c[i], kind, prog, name, resume);
  awaitready(c, n, readyof(kind));

  for (int i = 0; i < n; i++)
    if (!watching(c[i].pid)) die("stream %d has no inotify instance (the limit)", c[i].pid);
  long rss, pss, rsum = 0, psum = 0;
  /* Memory is sampled before the first append, and so is that of idle streams. */
  for (int i = 0; i < n; i++) rollup(c[i].pid, &rss, &pss), rsum += rss, psum += pss;
  printf("rss_kb %ld\npss_kb %ld\n", rsum / n, psum / n);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < n; i++) {
    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = i};
    epoll_ctl(ep, EPOLL_CTL_ADD, c[i].fd, &ev);
  }
  long long *t = calloc(n, sizeof *t);
  struct epoll_event evs[256];
  long long cpu = 0;
  /* Subtracts each stream's time so far and adds its final time after the rounds, leaving what the
     rounds cost without start-up. Two streams at 3 and 5 that end at 10 and 9 give -8 + 19 = 11. */
  for (int i = 0; i < n; i++) cpu -= runtime(c[i].pid);
  for (int r = 0; r < rounds; r++) {
    /* Gives the streams time to finish the last round and go back to waiting. */
    usleep(30000);
    int len = mkline(line, r);
    size += len;
    expect(want, kind, line, name, size);
    size_t wl = strlen(want);
    int left = n;
    long long t0 = now();
    writeall(log, line, len);
    while (left) {
      /* The timeout applies to each wait, not to the round: it starts again whenever some stream
         delivers. */
      int k = epoll_wait(ep, evs, 256, TIMEOUT_MS);
      if (k <= 0) die("%s: %d of %d streams got no message", kind, left, n);
      for (int e = 0; e < k; e++) {
        struct child *ch = &c[evs[e].data.u32];
        if (!take(ch)) die("%s: stream %d ended", kind, ch->pid);
        if (ch->len < wl) continue;
        /* Fills t from the front as streams finish: with n 3, left runs 3, 2, 1 and the indices 0,
           1, 2. */
        t[n - left--] = now() - t0;
        if (ch->len != wl || memcmp(ch->buf, want, wl) != 0)
          die("%s: sent %.*s, not %s", kind, (int)ch->len, ch->buf, want);
        ch->len = 0;
      }
    }
    qsort(t, n, sizeof *t, cmpll);
    /* The median and the slowest stream: for 100 streams, t[50] and t[99]. */
    printf("round %lld %lld\n", t[n / 2], t[n - 1]);
  }
  for (int i = 0; i < n; i++) cpu += runtime(c[i].pid);
  printf("cpu_ns %lld\n", cpu);
  stop(c, n);
  return 0;
}

/* ---- soak ----------------------------------------------------------- */

/* Checks one line of a stream against what the log holds. */
static void soakline(struct child *c, const char *s, size_t n) {
  if (!c->head) {
    /* Lines arrive here without their line feed, so a head line ends in a carriage return, and the
       blank line that closes the head is that one byte. */
    if (n && s[n - 1] == '\r') c->head = n == 1;
    else c->errors++;
    return;
  }
  if (n == 0 || (n > 4 && !memcmp(s, "id: ", 4))) return;
  if (n < 6 || memcmp(s, "data: ", 6) != 0) {
    c->errors++;
    return;
  }
  /* The line that announces a rotation carries no seq, so it is counted apart and leaves next
     alone. */
  if (memmem(s, n, " NEXTLOG ", 9)) {
    c->rotations++;
    return;
  }
  const char *q = memmem(s, n, ":seq=", 5);
  /* next advances by one even on a mismatch, so a single lost line makes the later ones count as
     errors too: expecting 7 and getting 8 sets next to 8, and then 9 arrives. */
  if (!q || strtoul(q + 5, NULL, 10) != c->next) c->errors++;
  c->next++;
}

static void soakread(struct child *c) {
  char buf[65536];
  ssize_t n = read(c->fd, buf, sizeof buf);
  if (n <= 0) {
    /* The caller must then take the descriptor out of the epoll set, or its end of file would be
       reported on every wait. */
    c->dead = 1;
    return;
  }
  for (char *p = buf, *end = buf + n; p < end;) {
    char *nl = memchr(p, '\n', end - p);
    size_t part = (nl ? nl : end) - p;
    if (c->clen + part > sizeof c->carry) die("stream %d: line too long", c->pid);
    memcpy(c->carry + c->clen, p, part);
    c->clen += part;
    /* An unfinished line stays in carry, and the next read completes it. */
    if (!nl) break;
    soakline(c, c->carry, c->clen);
    c->clen = 0;
    p = nl + 1;
  }
}

/* The order matters to the streams: the new log exists before the old one names it in its last
   line. k counts the rotations, which is also how many each stream must see. */
static void rotate(int *log, int *k) {
  char next[64], line[128], path[128];
  snprintf(next, sizeof next, "soak.%d", ++*k);
  off_t size;
  int fd = newlog(next, 0, &size);
  int n = snprintf(line, sizeof line, "%ld :server NEXTLOG %s\n", (long)time(NULL), next);
  writeall(*log, line, n);
  close(*log);
  *log = fd;
  snprintf(path, sizeof path, NETDIR "/current.new");
  /* symlink fails on an existing name, such as one left by a broken run. */
  unlink(path);
  /* rename replaces current in one step, so there is no moment at which the name is absent. */
  if (symlink(next, path) != 0 || rename(path, NETDIR "/current") != 0)
    die("cannot point current at %s", next);
}

static int soak(const char *prog, int n, int seconds, int rate, int rotate_s) {
  const int initial = 500;
  off_t size;
  int k = 0, log = newlog("soak.0", initial, &size);
  unlink(NETDIR "/current");
  if (symlink("soak.0", NETDIR "/current") != 0) die("cannot make current");
  struct child *c = calloc(n, sizeof *c);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < n; i++) {
    /* The log name is used just for the relay's argument, so it can be empty: the program finds
       the log through current. The response head is checked later, by soakline. */
    start(&c[i], "wicker", prog, "", NULL);
    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = i};
    epoll_ctl(ep, EPOLL_CTL_ADD, c[i].fd, &ev);
  }
  /* Numbering goes on after the initial lines, so seq is both the next number and the count of
     lines written. */
  unsigned long seq = initial;
  long long t0 = now(), end = t0 + seconds * 1000000000LL;
  /* rate must be at least 1, as it divides; 50 lines a second give a step of 20 ms. */
  long long step = 1000000000LL / rate, nextline = t0 + step;
  long long nextrot = t0 + rotate_s * 1000000000LL, nextsample = t0 + 30000000000LL;
  long peak = 0, rss, pss;
  struct epoll_event evs[256];
  char line[256];
  for (;;) {
    long long t = now();
    if (t >= end) break;
    /* Comes before the lines that are due, which then go to the new log. The due times advance by
       fixed steps, not from the present, so a late pass makes up for what it missed. */
    if (t >= nextrot) rotate(&log, &k), nextrot += rotate_s * 1000000000LL;
    while (t >= nextline) writeall(log, line, mkline(line, seq++)), nextline += step;
    if (t >= nextsample) {
      long sum = 0;
      for (int i = 0; i < n; i++) rollup(c[i].pid, &rss, &pss), sum += pss;
      if (sum > peak) peak = sum;
      nextsample += 30000000000LL;
    }
    long long wait = nextline < nextrot ? nextline : nextrot;
    /* Rounds up, so the loop does not spin through the last fraction of a millisecond: 19.4 ms
       becomes 20. A time already past is raised to 1 below. */
    int ms = (int)((wait - now()) / 1000000) + 1;
    int m = epoll_wait(ep, evs, 256, ms < 1 ? 1 : ms);
    for (int e = 0; e < m; e++) {
      struct child *ch = &c[evs[e].data.u32];
      soakread(ch);
      if (ch->dead) epoll_ctl(ep, EPOLL_CTL_DEL, ch->fd, NULL);
    }
  }
  /* Let every stream catch up with the last line. */
  long long deadline = now() + TIMEOUT_MS * 1000000LL;
  for (int behind = 1; behind && now() < deadline;) {
    int m = epoll_wait(ep, evs, 256, 100);
    for (int e = 0; e < m; e++) {
      struct child *ch = &c[evs[e].data.u32];
      soakread(ch);
      if (ch->dead) epoll_ctl(ep, EPOLL_CTL_DEL, ch->fd, NULL);
    }
    behind = 0;
    /* Dead streams are not waited for; they fail the run through complete instead. */
    for (int i = 0; i < n; i++) behind += !c[i].dead && (c[i].next < seq || c[i].rotations < k);
  }
  long sum = 0, rsum = 0;
  double cpu = 0;
  int complete = 0, dead = 0, errors = 0;
  for (int i = 0; i < n; i++) {
    rollup(c[i].pid, &rss, &pss);
    sum += pss, rsum += rss;
    cpu += cputime(c[i].pid);
    dead += c[i].dead;
    errors += c[i].errors;
    /* Equality also rules out repeats: a line delivered twice would push next past seq. */
    complete += !c[i].dead && !c[i].errors && c[i].next == seq && c[i].rotations == k;
  }
  /* Counts the final state as a sample, the only one when the run is shorter than 30 s. */
  if (sum > peak) peak = sum;
  printf("streams %d\nlines %lu\nrotations %d\nseconds %d\ncomplete %d\ndead %d\nerrors %d\n"
         "cpu_s %.2f\npss_kb_total %ld\npss_kb_peak %ld\nrss_kb_total %ld\n",
         n, seq, k, seconds, complete, dead, errors, cpu, sum, peak, rsum);
  stop(c, n);
  return complete == n ? 0 : 1;
}

int main(int argc, char **argv) {
  /* An ignored signal stays ignored across exec, so the children too get a failed write, not a
     signal, when their reader is gone. */
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, NULL, _IOLBF, 0);
  /* Handled before readtoken, since writing a log needs no token. */
  if (argc == 4 && !strcmp(argv[1], "gen")) return gen(argv[2], atoll(argv[3]));
  readtoken();
  /* The children's messages are gathered in a file, apart from the benchmark's own; if it cannot
     be opened they go to standard error. */
  errfd = open("streams-stderr.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (errfd < 0) errfd = 2;
  if (argc == 6 && !strcmp(argv[1], "latency"))
    return latency(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]));
  if (argc == 6 && !strcmp(argv[1], "fanout"))
    return fanout(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]));
  if (argc == 7 && !strcmp(argv[1], "soak"))
    return soak(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
  fprintf(stderr, "usage: see the comment at the top of streams.c\n");
  return 2;
}
