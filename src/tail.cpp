#include "tail.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "fatal.h"
#include "netdir.h"
#include "sys.h"

std::chrono::milliseconds Keepalive{30000};

namespace {

using Clock = std::chrono::steady_clock;

// Directory events are asked for too; a file never produces them.
constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_CREATE |
                           IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Of the network directory: whatever may put another token in authtok (a
// rename over it, a rewrite, a removal, a change of mode) or take the
// directory away. Not IN_MODIFY: the log lies beside authtok, and every
// line appended to it would be reported twice.
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Without a watcher, how often the log's size and the token file's status
// are looked at.
constexpr std::chrono::milliseconds kPollInterval{250};
// How often a pass that keeps reading (a long backlog) looks whether the
// token was revoked meanwhile.
constexpr std::chrono::milliseconds kRecheck{250};
// What of the log's buffer a stream keeps between passes. A pass that read
// more hands the pages beyond back.
constexpr size_t kKept = 16 << 10;
constexpr size_t kBlock = 64 << 10;
// An unfinished line up to this long is kept in memory until its line feed
// comes; of a longer one only what tells a rotation line is kept, and its
// bytes are read from the file again to be sent.
constexpr size_t kKeep = 64 << 10;
// A next file's name longer than this cannot be opened anyway
// (ENAMETOOLONG); no more of it is kept.
constexpr size_t kMaxName = PATH_MAX + 1;

// What a stream knows of a line longer than kKeep at pos while its line feed
// is unread: its length so far, its last byte, and enough of its first four
// fields to tell a rotation line. Nothing of it is kept beyond this.
struct Pending {
  int64_t len = 0;
  char last = 0;
  int field = 0;     // the field the next byte belongs to; 5: no rotation
  size_t flen = 0;   // bytes in that field so far
  std::string elem;  // the fourth field's path element being read
  std::string prev;  // and the last non-empty one before it
};

struct Stream {
  std::string filename;
  std::string filepath;
  int64_t pos = 0;
  int f = -1;
  int watcher = -1;  // -1: no watcher could be had, the log's size is polled
  int wd = -1;
  int dirwd = -1;    // the network directory's watch, for authtok
  Token token;       // what the stream was opened with
  std::string tokpath;
  Clock::time_point checked;  // when a pass last looked at the token
  bool again = false;         // a pass saw the log change: read it again
  int64_t size = 0;  // the log's size when the last pass began, when polled
  Pending line;      // an unfinished line too long to keep
  size_t held = 0;   // or the bytes of the one kept at the start of block
  // What is left of the silence after which a keep-alive goes out; the
  // waits count it down.
  std::chrono::nanoseconds quiet{};
};

// The start of the unfinished line (Stream::held bytes), then what was just
// read after it.
char block[kKeep + kBlock];

// Opened without blocking, so that a FIFO cannot hold the stream before its
// head; and only a regular file is followed: nothing else is a log.
int openlog(const std::string &path) {
  int fd = sys::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fatal("open", path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) fatal("stat", path, errno);
  if (!S_ISREG(st.st_mode)) fatal("open " + path + ": not a regular file");
  return fd;
}

// Without its watches a stream would wait forever; better to end it, the
// browser reconnects by itself. Only when the system has no watch to give
// does the stream go on, polling instead.
void watch(Stream &s, const std::string &path, uint32_t mask, int &wd) {
  if (s.watcher < 0) return;
  wd = sys::inotify_add_watch(s.watcher, path, mask);
  if (wd >= 0) return;
  if (errno != ENOSPC && errno != ENOMEM) fatal("watch", path, errno);
  close(s.watcher);
  s.watcher = -1;
}

void watchlog(Stream &s) { watch(s, s.filepath, kMask, s.wd); }

int64_t filesize(const Stream &s) {
  struct stat st;
  if (fstat(s.f, &st) != 0) fatal("stat", s.filepath, errno);
  return st.st_size;
}

// Ready for the next line; what the strings hold is let go, not their room.
void reset(Pending &l) {
  l.len = 0;
  l.last = 0;
  l.field = 0;
  l.flen = 0;
  l.elem.clear();
  l.prev.clear();
}

void feedname(Pending &l, char c) {
  if (c == '/') {
    if (!l.elem.empty()) l.prev = std::move(l.elem);
    l.elem.clear();
  } else if (l.elem.size() < kMaxName) {
    l.elem += c;
  }
}

// Takes the next bytes of the pending line. Fields are the pieces between
// single spaces; only the first four can matter.
void feed(Pending &l, std::string_view b) {
  if (b.empty()) return;
  l.len += b.size();
  l.last = b.back();
  while (!b.empty() && l.field < 4) {
    if (l.field < 2) {
      size_t sp = b.find(' ');
      if (sp == b.npos) return;
      b.remove_prefix(sp + 1);
      l.field++;
      l.flen = 0;
      continue;
    }
    char c = b.front();
    b.remove_prefix(1);
    if (c == ' ') {
      l.field = l.field == 2 && l.flen != 7 ? 5 : l.field + 1;
      l.flen = 0;
      continue;
    }
    if (l.field == 2 && !(l.flen < 7 && c == "NEXTLOG"[l.flen])) {
      l.field = 5;
      return;
    }
    if (l.field == 3) feedname(l, c);
    l.flen++;
  }
}

// The next file's name when the long line just ended is a rotation line:
// its third field is "NEXTLOG" and a fourth follows; of that, the last path
// element counts.
bool rotation(Pending &l, std::string &next) {
  if (l.field != 3 && l.field != 4) return false;
  if (l.field == 3 && l.last == '\r' && l.flen > 0) {
    // The carriage return before the line feed is not part of the line.
    l.flen--;
    if (!l.elem.empty()) l.elem.pop_back();
  }
  if (!l.elem.empty()) next = l.elem;
  else if (!l.prev.empty()) next = l.prev;
  else next.assign(1, l.flen > 0 ? '/' : '.');
  return true;
}

// The same for a line held whole.
bool rotation(std::string_view line, std::string &next) {
  size_t a = line.find(' ');
  size_t b = a == line.npos ? a : line.find(' ', a + 1);
  if (b == line.npos || line.compare(b + 1, 8, "NEXTLOG ") != 0) return false;
  std::string_view name = line.substr(b + 9);
  next = Base(name.substr(0, name.find(' ')));
  return true;
}

// A carriage return inside a line would let the log start a field of its
// own ("retry: ..."); it becomes a line break within the data instead.
void writepiece(Response &w, std::string_view b) {
  for (size_t cr; (cr = b.find('\r')) != b.npos; b.remove_prefix(cr + 1)) {
    Write(w, b.substr(0, cr));
    Write(w, "\ndata: ");
  }
  Write(w, b);
}

// "data: ", a line without a CR, and a line feed, as three writes would send
// them; copied into the response's buffer at once when they fit.
void sendline(Response &w, std::string_view line) {
  char *o = Room(w, line.size() + 7);
  if (!o) {
    Fit(w, line.size() + 7);  // what the buffer holds goes first, uncut
    o = Room(w, line.size() + 7);
  }
  if (o) {
    std::memcpy(o, "data: ", 6);
    std::memcpy(o + 6, line.data(), line.size());
    o[6 + line.size()] = '\n';
    return;
  }
  Write(w, "data: ");
  Write(w, line);
  Write(w, "\n");
}

// Sends the long line from pos to the line feed at nl as one data line. Of
// it, b holds what was read from base on; what came before is read from the
// file again.
void sendlong(Response &w, const Stream &s, int64_t nl, std::string_view b, int64_t base) {
  int64_t stop = s.line.last == '\r' ? nl - 1 : nl;
  Write(w, "data: ");
  static char again[kBlock];
  for (int64_t at = s.pos; at < std::min(stop, base);) {
    ssize_t n = pread(s.f, again, size_t(std::min<int64_t>(kBlock, std::min(stop, base) - at)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal("read", s.filepath, errno);
    if (n == 0) fatal("Lost my position in the log, somehow (log truncated?)");
    writepiece(w, {again, size_t(n)});
    at += n;
  }
  if (stop > base) writepiece(w, b.substr(0, stop - base));
  Write(w, "\n");
}

void rotate(Stream &s, const std::string &next, int f) {
  // Both may fail (the old file already gone, say) without harm to the stream.
  if (s.watcher >= 0) inotify_rm_watch(s.watcher, s.wd);
  close(s.f);
  s.f = f;
  s.filename = next;
  s.filepath = Join({NetworkDir, next});
  watchlog(s);
  s.pos = 0;
  reset(s.line);
  s.held = 0;
}

// "id: ", the file, "/", the offset and two line feeds; put into the
// response's buffer where it fits, without building it first.
bool writeid(Response &w, const Stream &s) {
  char pos[24];
  size_t digits = size_t(std::to_chars(pos, pos + sizeof pos, s.pos).ptr - pos);
  size_t n = 4 + s.filename.size() + 1 + digits + 2;
  Fit(w, n);
  if (char *o = Room(w, n)) {
    o = std::copy_n("id: ", 4, o);
    o = std::copy(s.filename.begin(), s.filename.end(), o);
    *o++ = '/';
    o = std::copy_n(pos, digits, o);
    std::copy_n("\n\n", 2, o);
    return true;
  }
  return Write(w, "id: ") && Write(w, s.filename) && Write(w, "/") &&
         Write(w, {pos, digits}) && Write(w, "\n\n");
}

// A rotation line that names the file being read, the token file or the
// link to the newest log moves nowhere: it is sent as an ordinary line. A
// forged one would read the same file again, send the token to every
// stream, or skip the files between.
bool follows(const Stream &s, const std::string &next) {
  return next != s.filename && next != "authtok" && next != "current";
}

// What a pass has done so far.
struct Sent {
  bool lines = false;
  int next = -1;  // the next log, open, once a rotation line was sent
  std::string name;
};

// The next file opens before the rotation line is sent: if it cannot, the
// line is not sent either.
void opennext(Sent &sent) { sent.next = openlog(Join({NetworkDir, sent.name})); }

// Ends the long line at pos with the first line feed in b, which was read
// from base on; gives where the rest of b begins, or npos while the line
// goes on.
size_t endlong(Response &w, Stream &s, std::string_view b, int64_t base, Sent &sent) {
  size_t nl = b.find('\n');
  feed(s.line, b.substr(0, nl));
  if (nl == b.npos) return nl;
  if (rotation(s.line, sent.name) && follows(s, sent.name)) opennext(sent);
  sendlong(w, s, base + int64_t(nl), b, base);
  sent.lines = true;
  s.pos = base + int64_t(nl) + 1;
  reset(s.line);
  return nl + 1;
}

// Sends the complete lines of b from at on, where a line feed is looked for
// from `from` on (what came before holds none); gives where the unfinished
// rest begins. One look for the next carriage return serves every line
// before it; so does one look for the next "X", since only a line that
// holds "NEXTLOG" can be a rotation line.
size_t sendlines(Response &w, Stream &s, std::string_view b, size_t at, size_t from, Sent &sent) {
  size_t cr = b.find('\r', at), x = b.find('X', at);
  for (size_t nl; sent.next < 0 && (nl = b.find('\n', from)) != b.npos; at = from = nl + 1) {
    std::string_view line = b.substr(at, nl - at);
    bool inner = cr < nl;  // a CR before the line feed, maybe only the last byte
    if (inner && cr == nl - 1) {
      line.remove_suffix(1);
      inner = false;
    }
    if (inner && line.ends_with('\r')) line.remove_suffix(1);
    if (x < nl) {
      if (rotation(line, sent.name) && follows(s, sent.name)) opennext(sent);
      x = b.find('X', nl + 1);
    }
    if (inner) {
      // Each CR becomes a line feed and "data: ".
      Fit(w, line.size() + 7 + 6 * size_t(std::count(line.begin(), line.end(), '\r')));
      Write(w, "data: ");
      writepiece(w, line);
      Write(w, "\n");
    } else {
      sendline(w, line);
    }
    sent.lines = true;
    s.pos += int64_t(nl + 1 - at);
    if (cr < nl) cr = b.find('\r', nl + 1);
  }
  return at;
}

// Keeps the unfinished rest of the block for the next read: whole while it
// is short, else only what tells a rotation line.
void keep(Stream &s, std::string_view rest) {
  if (rest.size() > kKeep) {
    feed(s.line, rest);
    s.held = 0;
  } else {
    std::memmove(block, rest.data(), rest.size());
    s.held = rest.size();
  }
}

// What the watcher's records tell.
struct Changes {
  bool log = false;    // the log may have grown
  bool token = false;  // authtok may hold another token
};

// Reads every pending inotify record. A lost record (the queue overflowed)
// may have told either.
Changes drain(const Stream &s) {
  alignas(inotify_event) char buf[4096];
  Changes c;
  for (;;) {
    ssize_t n = read(s.watcher, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return c;
    if (n < 0) fatal(errtext(errno));
    if (n == 0) fatal("inotify: short read");
    for (char *p = buf; p < buf + n;) {
      auto *ev = reinterpret_cast<inotify_event *>(p);
      if (ev->mask & IN_Q_OVERFLOW) c.log = c.token = true;
      if (ev->wd == s.wd && !(ev->mask & IN_IGNORED)) c.log = true;
      // A record without a name is of the directory itself.
      if (ev->wd == s.dirwd && (ev->len == 0 || std::strcmp(ev->name, "authtok") == 0))
        c.token = true;
      p += sizeof(inotify_event) + ev->len;
    }
    // Room left for another record means the queue is empty; anything
    // queued after this read wakes the next poll.
    if (size_t(n) <= sizeof buf - sizeof(inotify_event) - NAME_MAX - 1) return c;
  }
}

// Why the token file, read again, no longer authenticates the stream's
// token; empty while it does.
std::string revoked(Stream &s) {
  std::string why = Revoked(s.tokpath, s.token);
  // The directory may have been replaced: its watch follows the path.
  if (why.empty()) watch(s, NetworkDir, kDirMask, s.dirwd);
  return why;
}

// Ends the stream, between messages, once its token is revoked. The line
// names the file and what became of it, never a token.
[[noreturn]] void stop(const std::string &why) { fatal("stream ended: " + why); }

// Reads the token file again, and ends the stream when it no longer
// authenticates the stream's token.
void check(Stream &s) {
  std::string why = revoked(s);
  if (!why.empty()) stop(why);
}

// Between the blocks of a pass that keeps reading, every kRecheck: whether
// the token was revoked meanwhile. A change of the log seen on the way is
// kept for the wait.
std::string recheck(Stream &s) {
  auto now = Clock::now();
  if (now - s.checked < kRecheck) return "";
  s.checked = now;
  bool token;
  if (s.watcher < 0) {
    token = Changed(s.tokpath, s.token);
  } else {
    Changes c = drain(s);
    s.again |= c.log;
    token = c.token;
  }
  return token ? revoked(s) : "";
}

// Gives back to the system the pages of the log's buffer beyond its first
// keep bytes: touched once by a long message, they would stay with the
// stream for as long as it lives, some 64 KiB for every stream that began
// with a backlog.
void giveback(size_t keep) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t from = (uintptr_t(block) + keep + page - 1) & ~(page - 1);
  uintptr_t to = (uintptr_t(block) + sizeof block) & ~(page - 1);
  if (from < to && madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED) != 0)
    fatal(errtext(errno));
}

enum class Pass { idle, sent, rotated, gone };

// Sends every complete line from pos on. Bytes after the last line feed are
// a line still being written: they are neither sent nor counted, and only
// what is appended to them is read by the next pass. A token revoked while
// it reads ends the pass, and the stream, after the lines sent so far.
Pass pass(Response &w, Stream &s) {
  // Taken before reading: whatever is appended from here on changes it.
  if (s.watcher < 0) s.size = filesize(s);

  Sent sent;
  std::string why;
  size_t got = 0;  // bytes read by this pass
  while (sent.next < 0) {
    size_t held = s.held;
    int64_t base = s.pos + s.line.len + int64_t(held);
    ssize_t n = pread(s.f, block + held, kBlock, base);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error the next pass retries
    got += size_t(n);
    std::string_view b(block, held + size_t(n));
    size_t at = s.line.len > 0 ? endlong(w, s, b, base, sent) : 0;
    if (at != b.npos) {
      at = sendlines(w, s, b, at, std::max(at, held), sent);
      if (sent.next < 0) keep(s, b.substr(at));
    }
    // A short read reached the end; what is appended after it is reported.
    if (size_t(n) < kBlock) break;
    if (!(why = recheck(s)).empty()) break;
  }
  if (sent.next >= 0) rotate(s, sent.name, sent.next);  // nothing follows a rotation line
  if (sent.lines && !writeid(w, s)) return Pass::gone;
  Flush(w);
  if (!why.empty() && w.err.empty()) stop(why);
  if (got > kKept) giveback(std::max(s.held, kKept));
  if (sent.lines) s.quiet = Keepalive;
  if (sent.next >= 0) return Pass::rotated;
  return sent.lines ? Pass::sent : Pass::idle;
}

// A comment line, between messages: it keeps servers and proxies from
// cutting a quiet stream, and its failure tells that the client has gone.
bool keepalive(Response &w, Stream &s) {
  if (!Write(w, ":\n")) return false;
  Flush(w);
  s.quiet = Keepalive;
  return w.err.empty();
}

// poll for at most t; t is then what was left of it. The kernel tells that
// (the C library's ppoll hides it), so the keep-alive's count costs a line
// no look at the clock.
int waitfor(pollfd *fds, nfds_t n, std::chrono::nanoseconds &t) {
  timespec ts = {time_t(t.count() / 1000000000), long(t.count() % 1000000000)};
  int r = int(syscall(SYS_ppoll, fds, n, &ts, nullptr, size_t(0)));
  t = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return r;
}

// Sleeps until the log may have changed (true), or until the client has
// gone (false). A revoked token ends the stream here.
bool wait(Response &w, Stream &s) {
  if (std::exchange(s.again, false)) return true;
  for (;;) {
    if (s.quiet <= s.quiet.zero()) {
      if (!keepalive(w, s)) return false;
      continue;
    }
    auto asked = s.quiet;
    if (s.watcher < 0) asked = std::min(asked, std::chrono::nanoseconds(kPollInterval));
    // Standard output is polled for nothing: only its errors and hang-up.
    pollfd fds[2] = {{w.fd, 0, 0}, {s.watcher, POLLIN, 0}};
    auto left = asked;
    int n = waitfor(fds, s.watcher < 0 ? 1 : 2, left);
    s.quiet -= asked - left;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal(errtext(errno));
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      if (w.err.empty()) w.err = "write /dev/stdout: " + errtext(EPIPE);
      return false;
    }
    if (s.watcher < 0) {
      if (Changed(s.tokpath, s.token)) check(s);
      if (filesize(s) != s.size) return true;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      Changes c = drain(s);
      if (c.token) check(s);
      if (c.log) return true;
    }
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) fatal("inotify: " + errtext(EIO));
  }
}

}  // namespace

void tail(Response &w, std::string filename, int64_t pos, Token token) {
  Stream s;
  s.token = std::move(token);
  s.tokpath = Join({NetworkDir, "authtok"});
  std::string currentfn = Join({NetworkDir, "current"});
  if (filename.empty() && !sys::readlink(currentfn, filename))
    fatal("readlink", currentfn, errno);
  s.filename = filename;
  s.filepath = Join({NetworkDir, filename});
  s.pos = pos;
  s.f = openlog(s.filepath);
  // No place in a file: it fails as a seek there would.
  if (s.pos < 0) fatal("seek", s.filepath, EINVAL);
  s.watcher = sys::raw::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Out of instances or memory: the stream polls instead.
  if (s.watcher < 0 && errno != EMFILE && errno != ENFILE && errno != ENOMEM)
    fatal(errtext(errno));
  watchlog(s);
  watch(s, NetworkDir, kDirMask, s.dirwd);
  // The token was read before these watches were there; a change since
  // then shows in its file's status.
  if (Changed(s.tokpath, s.token)) check(s);
  s.quiet = Keepalive;
  s.checked = Clock::now();

  // Files read by back-to-back passes; a rotation back to one of them waits
  // for a change, so a cycle of rotation lines cannot make the stream spin.
  std::unordered_set<std::string> chain{s.filename};
  bool first = true;
  for (;;) {
    Pass p = pass(w, s);
    if (p == Pass::gone) break;
    if (first && p == Pass::idle) {
      // A quiet stream still answers at once, or the browser and proxies in
      // between would take it for a server that does not respond.
      Write(w, "");
      Flush(w);
    }
    first = false;
    if (p == Pass::rotated && chain.insert(s.filename).second) continue;
    if (!w.err.empty() || !wait(w, s)) break;
    if (chain.size() > 1) chain = {s.filename};  // else it holds the file alone
  }
  // The client has gone: nothing is left to tell about a failed close.
  if (s.watcher >= 0) close(s.watcher);
  close(s.f);
}
