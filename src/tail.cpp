#include "tail.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fatal.h"
#include "netdir.h"
#include "sys.h"

std::chrono::milliseconds Keepalive{30000};

namespace {

// Directory events are asked for too; a file never produces them.
constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_CREATE |
                           IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

struct Stream {
  std::string filename;
  std::string filepath;
  int64_t pos = 0;
  int f = -1;
  int watcher = -1;
  int wd = -1;
};

void openlog(Stream &s) {
  s.filepath = Join({NetworkDir, s.filename});
  s.f = open(s.filepath.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.f < 0) fatal(oserror("open", s.filepath, errno));
}

// Without its watch a stream would wait forever; better to end it, the
// browser reconnects by itself.
void watch(Stream &s) {
  s.wd = sys::inotify_add_watch(s.watcher, s.filepath.c_str(), kMask);
  if (s.wd < 0) fatal(oserror("watch", s.filepath, errno));
}

// The next file's name when t is a rotation line: its third field is
// "NEXTLOG" and a fourth follows.
bool rotation(std::string_view t, std::string &next) {
  size_t s1 = t.find(' ');
  if (s1 == std::string_view::npos) return false;
  size_t s2 = t.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) return false;
  size_t s3 = t.find(' ', s2 + 1);
  if (s3 == std::string_view::npos || t.substr(s2 + 1, s3 - s2 - 1) != "NEXTLOG") return false;
  std::string_view field = t.substr(s3 + 1);
  next = Base(field.substr(0, field.find(' ')));
  return true;
}

void rotate(Stream &s, const std::string &next) {
  // Both may fail (the old file already gone, say) without harm to the stream.
  inotify_rm_watch(s.watcher, s.wd);
  close(s.f);
  s.filename = next;
  openlog(s);
  watch(s);
  s.pos = 0;
}

void writedata(Response &w, std::string_view t) {
  Write(w, "data: ");
  Write(w, t);
  Write(w, "\n");
}

bool writeid(Response &w, const Stream &s) {
  std::string id = "id: " + s.filename + "/" + std::to_string(s.pos) + "\n\n";
  return Write(w, id);
}

enum class Pass { idle, sent, rotated, gone };

// Sends every complete line from pos on. Bytes after the last line feed are
// a line still being written: they are neither sent nor counted.
Pass pass(Response &w, Stream &s) {
  off_t newpos = lseek(s.f, s.pos, SEEK_SET);
  if (newpos < 0) fatal(oserror("seek", s.filepath, errno));
  if (newpos != s.pos) fatal("Lost my position in the log, somehow (log truncated?)");

  static char buf[1 << 16];
  std::string line;  // a line that spans reads
  bool printid = false, rotated = false;
  while (!rotated) {
    ssize_t n = read(s.f, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error the next pass retries
    // A short read reached the end; what is appended after it is reported.
    bool atend = size_t(n) < sizeof buf;
    const char *p = buf, *end = buf + n;
    while (p < end) {
      const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
      if (!nl) {
        line.append(p, end - p);
        break;
      }
      std::string_view t(p, nl - p);
      if (!line.empty()) t = line.append(t);
      s.pos += t.size() + 1;
      p = nl + 1;
      if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
      std::string next;
      if (rotation(t, next)) {
        rotate(s, next);
        rotated = true;
      }
      writedata(w, t);
      printid = true;
      line.clear();
      if (rotated) break;  // nothing follows a rotation line
    }
    if (atend) break;
  }
  if (printid && !writeid(w, s)) return Pass::gone;
  Flush(w);
  if (rotated) return Pass::rotated;
  return printid ? Pass::sent : Pass::idle;
}

// Reads every pending inotify record; true when one of them concerns the
// log file's watch.
bool drain(const Stream &s) {
  alignas(inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    ssize_t n = read(s.watcher, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return changed;
    if (n < 0) fatal(errtext(errno));
    if (n == 0) fatal("inotify: short read");
    for (char *p = buf; p < buf + n;) {
      auto *ev = reinterpret_cast<inotify_event *>(p);
      if (ev->wd == s.wd && !(ev->mask & IN_IGNORED)) changed = true;
      p += sizeof(inotify_event) + ev->len;
    }
    // Room left for another record means the queue is empty; anything
    // queued after this read wakes the next poll.
    if (size_t(n) <= sizeof buf - sizeof(inotify_event) - NAME_MAX - 1) return changed;
  }
}

// Sleeps until the log changes (true) or the client has gone (false).
bool wait(Response &w, const Stream &s) {
  for (;;) {
    // Standard output is polled for nothing: only its errors and hang-up.
    pollfd fds[2] = {{s.watcher, POLLIN, 0}, {w.fd, 0, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal(errtext(errno));
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      if (w.err.empty()) w.err = "write /dev/stdout: " + errtext(EPIPE);
      return false;
    }
    if ((fds[0].revents & POLLIN) && drain(s)) return true;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) fatal("inotify: " + errtext(EIO));
  }
}

}  // namespace

void tail(Response &w, std::string filename, int64_t pos) {
  Stream s;
  std::string currentfn = Join({NetworkDir, "current"});
  if (filename.empty()) {
    char target[4096];
    ssize_t n = readlink(currentfn.c_str(), target, sizeof target);
    if (n < 0) fatal(oserror("readlink", currentfn, errno));
    filename.assign(target, n);
  }
  s.filename = filename;
  s.pos = pos;
  openlog(s);
  s.watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.watcher < 0) fatal(errtext(errno));
  watch(s);

  // Files read by back-to-back passes; a rotation back to one of them waits
  // for a change, so a cycle of rotation lines cannot make the stream spin.
  std::vector<std::string> chain{s.filename};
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
    if (p == Pass::rotated &&
        std::find(chain.begin(), chain.end(), s.filename) == chain.end()) {
      chain.push_back(s.filename);
      continue;
    }
    if (!w.err.empty() || !wait(w, s)) break;
    chain.assign(1, s.filename);
  }
  // The client has gone: nothing is left to tell about a failed close.
  close(s.watcher);
  close(s.f);
}
