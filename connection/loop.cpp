/*
 * Runs the connection to the network from one poll() loop that waits on a signalfd, an inotify
 * descriptor and the server's socket. Each turn opens or times out the connection, lets the
 * session act on its deadlines, sends what it can from the command files, and then handles what
 * poll() reported. Bytes received go through a line splitter to the session. Every loss of the
 * connection ends in the same function, which picks the next server and the time to try it, so the
 * rest of the loop only has to compare clocks. `started_` tells whether the session has begun on
 * the present connection.
 */
#include "loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "fatal.h"
#include "pages.h"
#include "sys.h"

namespace {
// Reconnecting waits this long at first, twice as long after each round of
// the servers that failed, up to the most.
constexpr int kFirstDelay = 2, kMaxDelay = 300;

constexpr uint32_t kDirEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kOutqEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | kDirEvents;
// A name leaving a directory, by removal or by renaming. The parent is watched for the network
// directory's name, and the network directory for "outq".
constexpr uint32_t kGoneEvents = IN_DELETE | IN_MOVED_FROM;

// Empty items are skipped: "#a,,#b" gives "#a" and "#b", and an empty list gives none.
std::vector<std::string> channels(const std::string &list) {
  std::vector<std::string> v;
  for (size_t start = 0; start <= list.size();) {
    size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) v.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return v;
}
}  // namespace

Loop::Loop(const Settings &s, const Login &login, TlsContext *tls, int dir, int outq, Log &log,
           std::function<void(std::string_view)> warn)
    : s_(s),
      log_(log),
      warn_(std::move(warn)),
      net_(login.nick, channels(s.channels)),
      session_(login, net_, *this),
      up_(tls),
      outq_(outq, [this](std::string_view t) { log_.write(t); }, warn_),
      dir_(dir),
      outqdir_(outq) {
  // Called whenever the log rotates, which any log_.write() may bring about, so this object must
  // outlive the log's last write.
  log_.state = [this]() { return net_.state(); };
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&set, sig);
  // Blocked first, or the signals would take their default action and end the process instead of
  // waiting in the signalfd.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) fatal("sigprocmask", "", errno);
  sigfd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sigfd_ < 0) fatal("signalfd", "", errno);
  signal(SIGPIPE, SIG_IGN);
  watch();
}

// The directories are watched through the descriptors they were opened
// with, so that one put in their place is not taken for them. A directory
// held open is not gone for the kernel until it is closed: its removal
// shows as its name leaving its parent, which is watched for that name.
void Loop::watch() {
  inotify_ = sys::raw::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) fatal("inotify_init1", "", errno);
  auto add = [this](const std::string &path, uint32_t mask, const char *what) {
    int wd = sys::inotify_add_watch(inotify_, path, mask);
    if (wd < 0) fatal("watch", what, errno);
    return wd;
  };
  // "/srv/net/" is cut to "/srv/net", with the name "net" in the parent "/srv". A bare "net" has
  // the parent ".", and "/net" has "/".
  std::string path = s_.netdir;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  size_t slash = path.rfind('/');
  name_ = path.substr(slash + 1);
  std::string parent = slash == path.npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  dirwatch_ = add("/proc/self/fd/" + std::to_string(dir_), kDirEvents | kGoneEvents,
                  "the network directory");
  outqwatch_ = add("/proc/self/fd/" + std::to_string(outqdir_), kOutqEvents, "outq");
  parentwatch_ = add(parent, kGoneEvents | IN_ONLYDIR, "the network directory's parent");
}

void Loop::send(std::string_view line) { up_.send(line); }
void Loop::log(std::string_view text) { log_.write(text); }
void Loop::warn(std::string_view text) { warn_(text); }

// The note is logged first because write() sets the stamp that `since` then copies.
void Loop::status(std::string_view note) {
  log_.write(note);
  net_.status = note;
  net_.since = log_.stamp();
}

void Loop::gone(const std::string &what) {
  if (started_) session_.quit();
  log_.write("-!- stopped");
  fatal(what);
}

void Loop::connect(Time now) {
  const Server &srv = s_.servers[server_];
  std::string why;
  started_ = false;
  if (!up_.open(srv, now, why)) failed(why, now);
}

// Leaves job_ alone, so a command file cut off half way goes on from its next piece. The receiver
// is replaced, so that half a line from the old connection is not joined to the first of the new
// one.
void Loop::failed(const std::string &why, Time now) {
  up_.close();
  bool registered = net_.registered;
  if (started_) session_.ended();
  started_ = false;
  in_.clear();
  receiver_ = irc::Receiver();
  std::string where = s_.servers[server_].where();
  int delay = kFirstDelay;
  if (registered) {
    level_ = tried_ = 0;  // it worked: the same server again, soon
  } else {
    // All servers of one round wait equally long: 2 s each at level 0, 4 s at level 1, 256 s at
    // level 7. From level 8 on, 512 is cut to 300, and capping the shift keeps it from
    // overflowing.
    delay = std::min(kMaxDelay, kFirstDelay << std::min(level_, 8));
    if (++tried_ == int(s_.servers.size())) level_++, tried_ = 0;
    server_ = (server_ + 1) % s_.servers.size();
  }
  status("-!- connection to " + where + ": " + why + "; trying again in " + std::to_string(delay) + " s");
  retry_ = now + std::chrono::seconds(delay);
}

// One read may hold several lines; those after the one that made the session lost are skipped. The
// caller then has to call failed().
void Loop::received(std::string &in, Time now) {
  receiver_.feed(
      in,
      [&](std::string_view line) {
        if (session_.lost().empty()) session_.received(line, now);
      },
      [&]() {
        warn_("dropped a line of over " + std::to_string(irc::kReceivedMax) + " bytes from " +
              s_.servers[server_].where());
      });
  in.clear();
}

// Command files go out while the pace allows, each removed once all its
// lines are on the connection and in the log.
void Loop::pump() {
  while (up_.up() && started_ && session_.lost().empty()) {
    if (!job_) {
      Outq::File f;
      if (!outq_.next(f, std::time(nullptr))) return;
      Job j;
      j.name = f.name;
      // A line may be prepared into several pieces, so job_->next counts pieces, not lines of the
      // file.
      for (auto &line : f.lines)
        for (auto &piece : session_.prepare(line)) j.lines.push_back(std::move(piece));
      job_ = std::move(j);
    }
    for (; job_->next < job_->lines.size(); job_->next++) {
      const std::string &line = job_->lines[job_->next];
      // Returning here loses nothing: job_ keeps its place, and the next turn of run() tries the
      // same piece again.
      if (!session_.ready(line.size()) || !up_.drained()) return;
      session_.command(line);
    }
    // The loop above waits for each piece only before sending the next, so the last one is waited
    // for here, before the file is removed.
    if (!up_.drained()) return;
    outq_.done(job_->name);
    job_.reset();
  }
}

void Loop::events() {
  alignas(inotify_event) char b[16 << 10];
  for (;;) {
    ssize_t n = read(inotify_, b, sizeof b);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) fatal("read", "inotify", n < 0 ? errno : EIO);
    for (char *p = b; p < b + n;) {
      auto *e = reinterpret_cast<inotify_event *>(p);
      p += sizeof *e + e->len;
      // The kernel dropped events, so names may have been missed and only reading the directory
      // again finds them.
      if (e->mask & IN_Q_OVERFLOW) outq_.rescan();
      std::string_view name = e->len ? e->name : "";
      bool self = e->mask & (IN_DELETE_SELF | IN_MOVE_SELF);
      bool left = e->mask & (IN_DELETE | IN_MOVED_FROM);
      if ((self && e->wd == dirwatch_) || (left && e->wd == parentwatch_ && name == name_))
        gone("the network directory " + s_.netdir + " was removed or moved away");
      if ((self && e->wd == outqwatch_) || (left && e->wd == dirwatch_ && name == "outq"))
        gone("outq/ of " + s_.netdir + " was removed or moved away");
      // IN_CLOSE_WRITE adds no name; it ends the wait in poll(), so that pump() asks outq_ again.
      if (e->wd == outqwatch_ && e->len && (e->mask & (IN_CREATE | IN_MOVED_TO)))
        outq_.add(e->name);
    }
  }
}

// False once told to stop.
bool Loop::signals() {
  signalfd_siginfo si;
  while (read(sigfd_, &si, sizeof si) == sizeof si) {
    if (si.ssi_signo == SIGUSR1) {
      log_.rotate();
      continue;
    }
    if (started_) session_.quit();
    log_.write("-!- stopped");
    return false;
  }
  return true;
}

int Loop::timeout(Time now) const {
  if (up_.pending()) return 0;
  Time t = up_.closed() ? retry_ : up_.up() ? session_.deadline() : up_.deadline();
  // A wall clock time, turned into a wait from now; one already past counts as 0.
  if (std::time_t at = outq_.recheck())
    t = std::min(t, now + std::chrono::seconds(std::max<std::time_t>(at - std::time(nullptr), 0)));
  if (t == Time::max()) return -1;
  // Rounded up: 0.4 ms cut to 0 would make poll() return before the deadline, again and again.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return int(std::clamp<long long>(ms, 0, INT_MAX));
}

int Loop::run() {
  for (;;) {
    Time now = Clock::now();
    std::string why;
    if (up_.closed() && now >= retry_) connect(now);
    if (!up_.closed() && !up_.up() && now >= up_.deadline())
      failed("no connection within " + std::to_string(kConnectTime.count()) + " s", now);
    if (started_) {
      session_.tick(now);
      if (!session_.lost().empty()) failed(session_.lost(), now);
    }
    pump();
    pollfd fds[3] = {{sigfd_, POLLIN, 0}, {inotify_, POLLIN, 0}, {up_.fd(), up_.events(), 0}};
    // While closed there is no socket to watch, so only the first two entries are passed. After
    // EINTR the revents are still 0 and the turn does nothing.
    int n = poll(fds, up_.closed() ? 2 : 3, timeout(now));
    if (n < 0 && errno != EINTR) fatal("poll", "", errno);
    now = Clock::now();
    if (fds[0].revents && !signals()) return 0;
    if (fds[1].revents) events();
    if (up_.closed()) continue;
    bool wasup = up_.up();
    if (!up_.step(fds[2].revents, now, in_, why)) {
      // What arrived before the end is handled first, since failed() clears in_ and ends the
      // session.
      if (!in_.empty()) received(in_, now);
      failed(why, now);
      continue;
    }
    if (up_.up() && !wasup) {
      started_ = true;
      const Server &srv = s_.servers[server_];
      session_.start(srv.host, srv.where(), now);
      // Logged once in a run; Log::write() itself notes a later change of the offset.
      if (!zoned_) log_.write(log_.zone());
      zoned_ = true;
      status("-!- connected to " + srv.where());
      dropcode();
    }
    if (!in_.empty()) received(in_, now);
    if (started_ && !session_.lost().empty()) failed(session_.lost(), now);
  }
}
