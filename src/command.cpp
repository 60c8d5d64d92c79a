#include "command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "fatal.h"
#include "netdir.h"
#include "sys.h"

namespace {

// A second command in the same second takes the next number. A burst of
// commands claims a run of numbers, each a failed link away: so many taken
// names in a row mean something else is wrong.
constexpr int kTries = 100000;

std::string ircline(std::string_view text, std::string_view target) {
  if (text.starts_with("/quote ")) return std::string(text.substr(7)) + "\n";
  std::string line = "PRIVMSG ";
  line += target;
  line += " :";
  if (text.starts_with("/me ")) {
    line += "\x01" "ACTION ";
    line += text.substr(4);
    line += "\x01";
  } else {
    line += text;
  }
  return line + "\n";
}

// A line break or NUL would smuggle further raw lines into the queue.
bool oneline(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

std::string cmdpath(int64_t n) { return Join({NetworkDir, "outq/cgi." + std::to_string(n)}); }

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

// Gives the complete file `from` (a path linkat can name) the first free
// name from cgi.<now> on; a name that exists is never replaced.
Outcome claim(const char *from, int flags, int64_t now) {
  for (int i = 0; i < kTries; i++) {
    std::string path = cmdpath(now + i);
    if (sys::linkat(AT_FDCWD, from, AT_FDCWD, path.c_str(), flags) == 0) return {"", path, 0};
    if (errno != EEXIST) return nocreate(path, errno);
  }
  return nocreate(cmdpath(now + kTries - 1), EEXIST);
}

// Where unnamed files are refused: a dot name in outq, linked into place
// and removed.
Outcome viatempname(const std::string &line, int64_t now) {
  std::string tmp = Join({NetworkDir, "outq/.cgi." + std::to_string(now) + "." +
                                          std::to_string(getpid())});
  int fd = sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nocreate(cmdpath(now), errno);
  Outcome o;
  if (!sys::writeall(fd, line)) o = nowrite(cmdpath(now), errno ? errno : EIO);
  if (close(fd) != 0 && o.refusal.empty()) o = nowrite(cmdpath(now), errno);
  if (o.refusal.empty()) o = claim(tmp.c_str(), 0, now);
  unlink(tmp.c_str());  // nothing better to do if even this fails
  return o;
}

// The file is written unnamed and only then linked under its name, so the
// connection process can never take it half written.
Outcome enqueue(const std::string &line, int64_t now) {
  std::string outq = Join({NetworkDir, "outq"});
  int fd = sys::open(outq.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) return viatempname(line, now);
  if (fd < 0) return nocreate(cmdpath(now), errno);
  if (!sys::writeall(fd, line)) {
    Outcome o = nowrite(cmdpath(now), errno ? errno : EIO);
    close(fd);  // the unnamed file goes with it; already refused
    return o;
  }
  char from[64];
  std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  Outcome o = claim(from, AT_SYMLINK_FOLLOW, now);
  // ENOENT: no /proc to name the file by (or outq has gone, which the
  // temporary name then reports).
  bool noproc = o.err == ENOENT;
  if (close(fd) != 0 && o.refusal.empty()) {
    // The data may not have reached the file: take the name back.
    int err = errno;
    unlink(o.path.c_str());
    o = nowrite(cmdpath(now), err);
  }
  return noproc ? viatempname(line, now) : o;
}

}  // namespace

void handleCommand(Response &w, std::string_view text, std::string_view target) {
  if (!oneline(text) || !oneline(target)) {
    Write(w, "NO: Command must be a single line\n");
    return;
  }
  Outcome o = enqueue(ircline(text, target), std::time(nullptr));
  Write(w, o.refusal.empty() ? "OK\n" : o.refusal);
}
