// Server-side failures provoked for real: files the program may not read,
// logs that vanish or shrink under a running stream, descriptors that run
// out, an out-queue it may not write.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {


void openfiles(int n) {
  rlimit l{rlim_t(n), rlim_t(n)};
  if (setrlimit(RLIMIT_NOFILE, &l) != 0) _exit(125);
}



// The creation refusal for a command file cgi.<n>, n read between lo and hi.
bool createRefusal(const std::string &out, const std::string &reason, long lo, long hi) {
  for (long n = lo; n <= hi; n++)
    if (out == kPlainHead + "NO: Cannot create outq file\nopen networks/default/outq/cgi." +
                   std::to_string(n) + ": " + reason + "\n")
      return true;
  return false;
}

bool isempty(const std::string &dir) { return fs::is_empty(dir); }

void makefifo(const std::string &p) {
  fs::remove(p);
  if (mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p);
}

void makedir(const std::string &p) {
  fs::remove(p);
  fs::create_directory(p);
}

const std::vector<std::string> kCommand = cgienv("auth=tok&type=command&text=hi&target=%23c");
const std::vector<std::string> kStream = cgienv("auth=tok");

}  // namespace

TEST(FaultToken, UnreadableTokenFileIsFatal) {
  Tree t;
  std::string dir = t.net("default", "tok");
  fs::permissions(t.root, fs::perms(0755));
  fs::permissions(t.path(dir + "/authtok"), fs::perms::none);
  for (const auto &env : {kCommand, kStream}) {
    Result r = run(t.root, env, "", nobody);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fatalmsg(r.err), "open networks/default/authtok: permission denied");
  }
  EXPECT_TRUE(isempty(t.path(dir + "/outq")));
}

TEST(FaultStream, CurrentThatIsAPlainFileIsFatal) {
  Tree t;
  std::string dir = t.net("default", "tok");
  t.write(dir + "/log.1", "one\n");
  t.write(dir + "/current", "log.1");
  Result r = run(t.root, kStream);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fatalmsg(r.err), "readlink networks/default/current: invalid argument");
}

// The next log is removed or made unreadable just before a running stream
// reaches its rotation line, or just before the browser resumes from the
// rotation's identifier.
TEST(FaultStream, NextLogThatCannotBeOpenedIsFatal) {
  struct Case {
    const char *what;
    bool resumed;  // the failure comes at the reconnection
    std::function<void(const std::string &)> spoil;
    const char *reason;
  };
  const Case cases[] = {
      {"removed", false, [](const std::string &p) { fs::remove(p); },
       "no such file or directory"},
      {"unreadable", false,
       [](const std::string &p) { fs::permissions(p, fs::perms::none); },
       "permission denied"},
      {"removed before resuming", true,
       [](const std::string &p) { fs::remove(p); }, "no such file or directory"},
      {"unreadable before resuming", true,
       [](const std::string &p) { fs::permissions(p, fs::perms::none); },
       "permission denied"},
      // A FIFO would hold the stream, a directory keep it silent.
      {"a FIFO", false, makefifo, "not a regular file"},
      {"a directory", false, makedir, "not a regular file"},
      {"a FIFO before resuming", true, makefifo, "not a regular file"},
      {"a directory before resuming", true, makedir, "not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    std::string dir = t.net("default", "tok");
    fs::permissions(t.root, fs::perms(0755));
    std::string next = t.path(dir + "/log.2");
    t.write(dir + "/log.1", "one\n");
    t.symlink("log.1", dir + "/current");
    t.write(dir + "/log.2", "");

    Proc p;
    start(p, t.root, kStream, nobody);
    std::string want = kStreamHead + msg({"one"}, "log.1/4");
    EXPECT_EQ(p.until(want), want);
    if (!c.resumed) c.spoil(next);
    t.append(dir + "/log.1", "x y NEXTLOG log.2\n");
    if (!c.resumed) {
      // The rotation line itself is not sent.
      EXPECT_EQ(p.wait(), 1);
      EXPECT_EQ(p.drain(1s), want);
      EXPECT_EQ(fatalmsg(p.errtext()), std::string("open networks/default/log.2: ") + c.reason);
      continue;
    }
    want += msg({"x y NEXTLOG log.2"}, "log.2/0");
    EXPECT_EQ(p.until(want), want);
    p.closeout();
    EXPECT_EQ(p.wait(), 1);
    c.spoil(next);
    Proc again;
    start(again, t.root, cgienv("auth=tok", {"HTTP_LAST_EVENT_ID=log.2/0"}), nobody);
    EXPECT_EQ(again.wait(), 1);
    EXPECT_EQ(again.drain(1s), "");
    EXPECT_EQ(fatalmsg(again.errtext()),
              std::string("open networks/default/log.2: ") + c.reason);
  }
}

// A log cut below the stream's position is no error: the stream keeps
// quiet until the file has grown past the position, then reads from there.
TEST(FaultStream, LogTruncatedBelowPositionIsSilentUntilItGrowsPast) {
  Tree t;
  std::string dir = t.net("default", "tok");
  std::string log = dir + "/log.1";
  t.write(log, "one\ntwo\n");
  t.symlink("log.1", dir + "/current");
  Proc p;
  start(p, t.root, kStream);
  std::string want = kStreamHead + msg({"one", "two"}, "log.1/8");
  EXPECT_EQ(p.until(want), want);
  fs::resize_file(t.path(log), 0);
  EXPECT_EQ(p.drain(300ms), want);
  t.append(log, "x\n0123");  // 7 bytes, still short of 8
  EXPECT_EQ(p.drain(300ms), want);
  t.append(log, "456789\n");
  want += msg({"6789"}, "log.1/13");
  EXPECT_EQ(p.until(want), want);
  EXPECT_EQ(p.wait(0ms), -1) << p.errtext();
}

// The line is far larger than the pipe holds, so the client leaves while a
// write is under way: the part already taken must not hide the broken pipe.
TEST(FaultStream, ClientLeavingInsideALongLineEndsWithBrokenPipe) {
  Tree t;
  std::string dir = t.net("default", "tok");
  t.write(dir + "/log.1", std::string(200000, 'a') + "\n");
  t.symlink("log.1", dir + "/current");
  Proc p;
  start(p, t.root, kStream);
  // Half of it read: the rest, more than a pipe holds, is still being
  // written when the client goes.
  p.until(kStreamHead + "data: " + std::string(100000, 'a'));
  p.closeout();
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(fatalmsg(p.errtext()), "write /dev/stdout: broken pipe");
}

// 0, 1, 2, the log file: no descriptor is left for a watcher, so the stream
// follows its log by polling.
TEST(FaultLimit, NoDescriptorLeftForTheWatcherPolls) {
  Tree t;
  std::string dir = t.net("default", "tok");
  t.write(dir + "/log.1", "one\n");
  t.symlink("log.1", dir + "/current");
  Proc p;
  start(p, t.root, kStream, [] { openfiles(4); });
  std::string want = kStreamHead + msg({"one"}, "log.1/4");
  EXPECT_EQ(p.until(want), want);
  t.append(dir + "/log.1", "two\n");
  want += msg({"two"}, "log.1/8");
  EXPECT_EQ(p.until(want), want);
  EXPECT_EQ(p.wait(0ms), -1) << p.errtext();
}

// Another process of the stream's user holds every inotify instance that
// user may have: the stream follows its log by polling instead.
TEST(FaultLimit, NoInotifyInstanceLeftForTheUserPolls) {
  static const uid_t uid = 64999;  // nobody else's: no other test shares its limit
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  auto asuser = [] {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(125);
  };
  long most = std::stol(readfile("/proc/sys/fs/inotify/max_user_instances"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    rlimit l{rlim_t(most + 64), rlim_t(most + 64)};
    if (setrlimit(RLIMIT_NOFILE, &l) != 0) _exit(125);
    asuser();
    while (inotify_init1(IN_CLOEXEC) >= 0) {
    }
    char r = errno == EMFILE ? 'y' : 'n';
    if (write(ready[1], &r, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  EXPECT_EQ(r, 'y');

  Tree t;
  std::string dir = t.net("default", "tok");
  fs::permissions(t.root, fs::perms(0755));
  t.write(dir + "/log.1", "one\n");
  t.symlink("log.1", dir + "/current");
  Proc p;
  start(p, t.root, kStream, asuser);
  std::string want = kStreamHead + msg({"one"}, "log.1/4");
  EXPECT_EQ(p.until(want), want);
  for (const auto &target : fdtargets(p.pid)) EXPECT_NE(target, "anon_inode:inotify");
  t.append(dir + "/log.1", "two\n");
  want += msg({"two"}, "log.1/8");
  EXPECT_EQ(p.until(want), want);
  EXPECT_EQ(p.wait(0ms), -1) << p.errtext();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// The token file and the command file would take the same descriptor, so a
// limit set at the start stops the token. The token file is a FIFO instead:
// the program waits in it for the token's end, and the limit comes down
// while it waits.
TEST(FaultLimit, NoDescriptorLeftForTheCommandFileIsRefused) {
  Tree t;
  std::string dir = t.net("default", "tok");
  std::string authtok = t.path(dir + "/authtok");
  fs::remove(authtok);
  ASSERT_EQ(mkfifo(authtok.c_str(), 0644), 0);
  long lo = std::time(nullptr);
  Proc p;
  // A sanitizer build's leak check at exit needs descriptors of its own.
  std::vector<std::string> env = kCommand;
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  start(p, t.root, env);
  int w = -1;
  for (int i = 0; i < 2500 && w < 0; i++) {
    w = ::open(authtok.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO: no reader yet
    if (w < 0) usleep(2000);
  }
  ASSERT_GE(w, 0) << "the program never opened its token file";
  ASSERT_EQ(::write(w, "tok\n", 4), 4);
  rlimit l;
  ASSERT_EQ(prlimit(p.pid, RLIMIT_NOFILE, nullptr, &l), 0);
  l.rlim_cur = 3;
  ASSERT_EQ(prlimit(p.pid, RLIMIT_NOFILE, &l, nullptr), 0);
  close(w);
  std::string out = p.drain(10s);
  long hi = std::time(nullptr);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(createRefusal(out, "too many open files", lo, hi)) << out;
  EXPECT_EQ(p.errtext(), "");
  EXPECT_TRUE(isempty(t.path(dir + "/outq")));
}

TEST(FaultOutq, OutqWithoutWritePermissionIsRefusedAndLeftEmpty) {
  Tree t;
  std::string dir = t.net("default", "tok");
  fs::permissions(t.root, fs::perms(0755));
  fs::permissions(t.path(dir + "/outq"), fs::perms(0555));
  long lo = std::time(nullptr);
  Result r = run(t.root, kCommand, "", nobody);
  long hi = std::time(nullptr);
  EXPECT_TRUE(createRefusal(r.out, "permission denied", lo, hi)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(isempty(t.path(dir + "/outq")));
}
