#include "log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fatal.h"
#include "message.h"
#include "sys.h"

namespace {

constexpr mode_t kMode = 0640;
// The longest line a stream takes, with its stamp and less its line feed.
constexpr size_t kMaxLine = 65535;

bool reserved(std::string_view word) {
  return irc::same(word, "NEXTLOG") || irc::same(word, "PREVLOG") || irc::same(word, "STATE");
}

// NUL, CR and LF would cut the line, or hide the rest of it from a stream.
void appendclean(std::string &out, std::string_view text) {
  size_t start = out.size();
  out.append(text);
  for (char c : {'\0', '\r', '\n'}) {
    char *p = out.data() + start, *end = out.data() + out.size();
    while ((p = static_cast<char *>(std::memchr(p, c, end - p)))) *p++ = ' ';
  }
}

std::string clean(std::string_view text) {
  std::string t;
  appendclean(t, text);
  return t;
}

bool plainname(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == n.npos;
}

// The number of a log file's name "log.<digits>", or -1.
long long lognumber(std::string_view n) {
  if (!n.starts_with("log.") || n.size() == 4 || n.size() > 22) return -1;
  long long v = 0;
  for (char c : n.substr(4)) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Log::Log(int dir, Rotation rot, gid_t group, std::function<std::time_t()> clock, Warn warn)
    : dir_(dir), rot_(rot), group_(group), clock_(std::move(clock)), warn_(std::move(warn)) {
  offset_ = stampof(clock_()).offset;
  char buf[4096];
  ssize_t n = readlinkat(dir_, "current", buf, sizeof buf);
  if (n < 0 && errno != ENOENT) fatal("readlink", "current", errno);
  std::string name = n < 0 ? "" : std::string(buf, n);
  if (n >= 0 && !plainname(name)) fatal("current names " + name + ": not a file name");
  struct stat st;
  // A link to nothing, or to what is no regular file, gets a new file.
  if (name.empty() || fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    name = nextname();
    int fd = create(name);
    if (fd < 0) fatal("create", name, errno);
    close(fd);
    if (std::string why = point(name); !why.empty()) fatal(why);
  }
  open(name);
}

Log::~Log() {
  if (fd_ >= 0) close(fd_);
}

int Log::create(const std::string &name) {
  int fd = openat(dir_, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kMode);
  if (fd < 0) return -1;
  // Whatever the umask, and with the group the web server reads with.
  if (fchmod(fd, kMode) != 0 || (group_ != gid_t(-1) && fchown(fd, -1, group_) != 0)) {
    int err = errno;
    close(fd);
    unlinkat(dir_, name.c_str(), 0);
    errno = err;
    return -1;
  }
  return fd;
}

void Log::open(const std::string &name) {
  int fd = openat(dir_, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fatal("open", name, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) fatal("stat", name, errno);
  // A file of an older program may be readable by anyone.
  if (st.st_uid == geteuid() && ((st.st_mode & 07777) != kMode ||
                                 (group_ != gid_t(-1) && st.st_gid != group_))) {
    if (fchmod(fd, kMode) != 0) fatal("chmod", name, errno);
    if (group_ != gid_t(-1) && fchown(fd, -1, group_) != 0) fatal("chown", name, errno);
  }
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1) fatal("read", name, errno);
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  name_ = name;
  size_ = body_ = st.st_size;
  count_ = 0;
  torn_ = last != '\n';  // a crash in the middle of a line
  // A file already written to belongs to the day it was last written.
  day_ = stampof(st.st_size ? st.st_mtime : clock_()).day;
}

// A new link renamed over the old one: a reader never finds no link.
// What failed, or "".
std::string Log::point(const std::string &name) {
  const char *tmp = ".current.new";
  repoint_ = true;
  if (unlinkat(dir_, tmp, 0) != 0 && errno != ENOENT) return oserror("unlink", tmp, errno);
  if (symlinkat(name.c_str(), dir_, tmp) != 0) return oserror("symlink", tmp, errno);
  if (group_ != gid_t(-1) && fchownat(dir_, tmp, -1, group_, AT_SYMLINK_NOFOLLOW) != 0)
    return oserror("chown", tmp, errno);
  if (renameat(dir_, tmp, dir_, "current") != 0) return oserror("rename", tmp, errno);
  repoint_ = false;
  return "";
}

std::string Log::nextname() {
  int fd = openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) fatal("open", "the network directory", errno);
  long long top = 0;
  while (dirent *e = readdir(d)) top = std::max(top, lognumber(e->d_name));
  closedir(d);
  char b[32];
  std::snprintf(b, sizeof b, "log.%06lld", top + 1);
  return b;
}

const Log::Stamp &Log::stampof(std::time_t t) {
  if (t == last_) return cached_;
  std::tm tm;
  if (!localtime_r(&t, &tm)) fatal("the time " + std::to_string(t) + " has no date");
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  last_ = t;
  cached_ = {b, std::string(b, 10), tm.tm_gmtoff};
  return cached_;
}

std::string Log::zone() {
  long off = stampof(clock_()).offset;
  long a = off < 0 ? -off : off;
  char b[64];
  std::snprintf(b, sizeof b, "-!- local time is UTC%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600,
                a / 60 % 60);
  return b;
}

// One write of whole lines; a write that fails part way is cut back to
// the last whole line, so that the next line is not glued to a torn one.
bool Log::append(std::string_view lines) {
  std::string fixed;
  if (torn_) {
    fixed = "\n";
    fixed += lines;
    lines = fixed;
  }
  ssize_t k;
  do k = sys::raw::write(fd_, lines.data(), lines.size());
  while (k < 0 && errno == EINTR);
  if (k == ssize_t(lines.size())) {
    size_ += k;
    torn_ = false;
    return true;
  }
  losterr_ = k < 0 ? errno : ENOSPC;  // a short write: the disk is full
  if (k > 0 && ftruncate(fd_, size_) != 0) {
    warn_(oserror("truncate", name_, errno));
    size_ += k;
    torn_ = true;
  }
  return false;
}

// A line into the file, and what was lost before it, once it can.
bool Log::put(std::string_view line) {
  if (lost_) {
    std::string lines = lost_ == 1 ? "1 line was" : std::to_string(lost_) + " lines were";
    std::string note = stamp_ + " -!- " + lines + " not logged, from " + lostfrom_ + " to " +
                       lostto_ + ": " + errtext(losterr_) + "\n";
    if (append(note)) {
      warn_("the log " + name_ + " is written again: " + lines + " lost");
      lost_ = 0;
    }
  }
  if (!lost_ && append(line)) {
    body_ += line.size();
    count_++;
    return true;
  }
  if (lost_++ == 0) {
    lostfrom_ = stamp_;
    warn_("cannot write to the log " + name_ + ": " + errtext(losterr_) +
          "; its lines are lost until it can");
  }
  lostto_ = stamp_;
  return false;
}

bool Log::write(std::string_view text) {
  // Checked as it will be written: the first word once NUL, CR and LF are
  // spaces is the log's third field.
  clean_.clear();
  appendclean(clean_, text);
  std::string_view first(clean_.data(), std::min(clean_.find(' '), clean_.size()));
  if (reserved(first) || clean_.size() + 21 > kMaxLine) {
    warn_("refused to log a line: " + std::string(reserved(first) ? "its first word is one the "
                                                                    "log keeps for its own lines"
                                                                  : "it is too long") +
          ": " + clean_.substr(0, 200));
    return false;
  }
  const Stamp &s = stampof(clock_());  // the cache a rotation renews
  stamp_ = s.text;
  long offset = s.offset;
  if (rot_.daily && s.day != day_) {
    std::string today = s.day;
    if (size_) rotate();
    day_ = today;
  }
  if (repoint_) point(name_);  // told when it failed; tried again at each line
  if (offset != offset_) {
    offset_ = offset;
    put(stamp_ + " " + zone() + "\n");
  }
  line_.assign(stamp_);
  line_ += ' ';
  line_ += clean_;
  line_ += '\n';
  bool ok = put(line_);
  if ((rot_.lines && count_ >= rot_.lines) || (rot_.size && body_ >= rot_.size)) rotate();
  return ok;
}

// In the order a reader needs: the new file with its head exists before
// the old one names it, and `current` moves only after that.
void Log::rotate() {
  if (lost_) return;  // the disk is failing: a new file would fail too
  stamp_ = stampof(clock_()).text;
  std::string next = nextname();
  int fd = create(next);
  if (fd < 0) return warn_(oserror("create", next, errno));
  std::string head = stamp_ + " PREVLOG " + name_ + "\n";
  head += stamp_ + " STATE " + zone() + "\n";
  if (state)
    for (const auto &s : state()) head += stamp_ + " STATE " + clean(s) + "\n";
  head += stamp_ + " STATE END\n";
  ssize_t k = sys::raw::write(fd, head.data(), head.size());
  bool ok = k == ssize_t(head.size());
  if (!ok) losterr_ = k < 0 ? errno : ENOSPC;
  if (ok && !append(stamp_ + " NEXTLOG " + next + "\n")) ok = false;
  if (!ok) {
    warn_("cannot start the log file " + next + ": " + errtext(losterr_));
    close(fd);
    unlinkat(dir_, next.c_str(), 0);
    return;
  }
  close(fd_);
  fd_ = -1;
  open(next);
  body_ = 0;
  if (std::string why = point(next); !why.empty()) warn_(why + ": current names " + next);
}
