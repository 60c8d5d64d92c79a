#include "command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "fatal.h"
#include "netdir.h"
#include "sys.h"

namespace {

// A name can be taken between the look at outq and the link only by a
// command sent at the same moment; so many taken names in a row mean
// something else is wrong.
constexpr int kTries = 100000;
// The range of the first step above a taken name: about as many commands as
// may be sent at one moment.
constexpr int64_t kFirstSpread = 32;

std::string ircline(std::string_view text, std::string_view target) {
  std::string line;
  if (text.starts_with("/quote ")) {
    line.reserve(text.size() - 7 + 1);  // its final size: a long text is copied once
    (line += text.substr(7)) += '\n';
    return line;
  }
  bool action = text.starts_with("/me ");
  line.reserve(target.size() + text.size() + 20);
  line += "PRIVMSG ";
  line += target;
  line += " :";
  if (action) {
    line += "\x01" "ACTION ";
    line += text.substr(4);
    line += "\x01";
  } else {
    line += text;
  }
  line += '\n';
  return line;
}

// A line break or NUL would smuggle further raw lines into the queue.
bool oneline(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

std::string cmdpath(int64_t n) { return Join({NetworkDir, "outq/cgi." + std::to_string(n)}); }

// The number in a command file's name "cgi.<n>", or -1.
int64_t cmdnumber(std::string_view name) {
  if (!name.starts_with("cgi.") || name.size() == 4) return -1;
  int64_t n = 0;
  for (char c : name.substr(4)) {
    if (c < '0' || c > '9' || n > (INT64_MAX - (c - '0')) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The number above every command file in outq, and at least now, so that
// commands sent one after another are taken in that order. False with errno
// set when outq cannot be read, or when the number would pass INT64_MAX
// (EOVERFLOW).
bool nextnumber(int64_t now, int64_t &next) {
  int fd = sys::open(Join({NetworkDir, "outq"}), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  next = now;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent *e = readdir(d);
    if (!e) {
      err = errno;  // 0 at the end
      break;
    }
    int64_t n = cmdnumber(e->d_name);
    if (n == INT64_MAX) {
      err = EOVERFLOW;
      break;
    }
    if (n >= next) next = n + 1;
  }
  closedir(d);
  errno = err;
  return err == 0;
}

// A number of this process's own, for spreading out its tries.
uint64_t random64() {
  static uint64_t state = uint64_t(getpid()) << 32 ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// The name to try after cgi.<n> was taken, for the k-th time in a row: above
// it by a random step whose range doubles each time. Commands sent at the
// same moment all saw the same highest name; so they spread out instead of
// racing up through the same names one by one. False with errno set when
// there is none: EEXIST after kTries, EOVERFLOW past INT64_MAX.
bool above(int64_t &n, int k) {
  if (k == kTries) {
    errno = EEXIST;
    return false;
  }
  int64_t step = 1 + int64_t(random64() % (uint64_t(kFirstSpread) << std::min(k - 1, 20)));
  if (n > INT64_MAX - step) {
    errno = EOVERFLOW;
    return false;
  }
  n += step;
  return true;
}

struct Outcome {
  std::string refusal;  // empty: the command is queued
  std::string path;     // the name it was queued under
  int err = 0;          // why it was refused
};

Outcome nocreate(const std::string &path, int err) {
  return {"NO: Cannot create outq file\n" + oserror("open", path, err) + "\n", "", err};
}

Outcome nowrite(const std::string &path, int err) {
  return {"NO: Cannot write outq file\n" + oserror("write", path, err) + "\n", "", err};
}

// What a link answers on a file system that has no hard links.
bool nolinks(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// Gives the complete file `from` (a path linkat can name) the first free
// name it finds from cgi.<n> on; a name that exists is never replaced. Only
// a command sent at the same moment can take a name first.
Outcome claim(const std::string &from, int flags, int64_t n) {
  for (int k = 1;; k++) {
    std::string path = cmdpath(n);
    if (sys::link(from, path, flags) == 0) return {"", path, 0};
    if (errno != EEXIST) return nocreate(path, errno);
    if (!above(n, k)) return nocreate(path, errno);
  }
}

// Writes the line to the named file open on fd and closes it; a refusal
// names the command file.
Outcome writeclose(int fd, const std::string &line, const std::string &path) {
  Outcome o{"", path, 0};
  if (!sys::writeall(fd, line)) o = nowrite(path, errno ? errno : EIO);
  if (close(fd) != 0 && o.refusal.empty()) o = nowrite(path, errno);
  return o;
}

// The last resort, where files can be neither unnamed nor linked: created
// under the first free name and then written, so a reader may see the file
// before it is complete.
Outcome inplace(const std::string &line, int64_t n) {
  for (int k = 1;; k++) {
    std::string path = cmdpath(n);
    int fd = sys::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Outcome o = writeclose(fd, line, path);
      if (!o.refusal.empty()) sys::unlink(path);  // nothing better to do if even this fails
      return o;
    }
    if (errno != EEXIST) return nocreate(path, errno);
    if (!above(n, k)) return nocreate(path, errno);
  }
}

// Where unnamed files are refused: a dot name in outq, linked into place
// and removed.
Outcome viatempname(const std::string &line, int64_t n) {
  std::string tmp = Join({NetworkDir, "outq/.cgi." + std::to_string(n) + "." +
                                          std::to_string(getpid())});
  int fd = sys::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nocreate(cmdpath(n), errno);
  Outcome o = writeclose(fd, line, cmdpath(n));
  if (o.refusal.empty()) o = claim(tmp, 0, n);
  sys::unlink(tmp);  // nothing better to do if even this fails
  return nolinks(o.err) ? inplace(line, n) : o;
}

// The file is written unnamed and only then linked under its name, so the
// connection process can never take it half written.
Outcome enqueue(const std::string &line, int64_t n) {
  std::string outq = Join({NetworkDir, "outq"});
  int fd = sys::open(outq, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) return viatempname(line, n);
  if (fd < 0) return nocreate(cmdpath(n), errno);
  if (!sys::writeall(fd, line)) {
    Outcome o = nowrite(cmdpath(n), errno ? errno : EIO);
    close(fd);  // the unnamed file goes with it; already refused
    return o;
  }
  Outcome o = claim("/proc/self/fd/" + std::to_string(fd), AT_SYMLINK_FOLLOW, n);
  // ENOENT: no /proc to name the file by (or outq has gone, which the
  // temporary name then reports).
  bool noproc = o.err == ENOENT;
  if (close(fd) != 0 && o.refusal.empty()) {
    // The data may not have reached the file: take the name back.
    int err = errno;
    sys::unlink(o.path);
    o = nowrite(cmdpath(n), err);
  }
  return noproc || nolinks(o.err) ? viatempname(line, n) : o;
}

}  // namespace

void handleCommand(Response &w, std::string_view text, std::string_view target) {
  if (!oneline(text) || !oneline(target)) {
    Write(w, "NO: Command must be a single line\n");
    return;
  }
  int64_t now = std::time(nullptr), n;
  if (!nextnumber(now, n)) {
    Write(w, nocreate(cmdpath(now), errno).refusal);
    return;
  }
  Outcome o = enqueue(ircline(text, target), n);
  Write(w, o.refusal.empty() ? "OK\n" : o.refusal);
}
