#include "tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "netdir.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace {

int countedfd = -1;
long writes = 0;
long cut = 0;  // writes after the head that end inside a line

ssize_t countingwrite(int fd, const void *b, size_t n) {
  if (fd == countedfd && writes++ > 0 && (n == 0 || static_cast<const char *>(b)[n - 1] != '\n'))
    cut++;
  return ::write(fd, b, n);
}

// A tree with networks/default, its token file and a log; the token as the
// handler reads it before a stream, once in dir.
std::string tree(const std::string &log) {
  char tmpl[] = "/tmp/wicker-tail.XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  std::string dir = tmpl;
  fs::create_directories(dir + "/networks/default");
  std::ofstream(dir + "/networks/default/authtok") << "tok\n";
  std::ofstream(dir + "/networks/default/log") << log;
  return dir;
}

Token token() {
  Token t;
  t.text = ReadString("networks/default/authtok", t.st);
  return t;
}

// Runs tail in a child on out[1], from pos in networks/default/log in dir;
// when tail returns, the child sends its counts of writes to out[1] and of
// those that cut a line on report[1].
pid_t streamchild(const std::string &dir, int64_t pos, int out[2], int report[2]) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The client's end must be the parent's alone, or its close goes unseen.
  close(out[0]);
  close(report[0]);
  signal(SIGPIPE, SIG_IGN);
  if (chdir(dir.c_str()) != 0) _exit(2);
  NetworkDir = "networks/default";
  countedfd = out[1];
  sys::raw::write = countingwrite;
  Response w;
  w.fd = out[1];
  SetHeader(w, "Content-Type", "text/event-stream");
  tail(w, "log", pos, token());
  long counts[2] = {writes, cut};
  _exit(::write(report[1], counts, sizeof counts) == (ssize_t)sizeof counts ? 0 : 3);
}

// Reads from fd until got ends with want, or nothing comes for 10 s.
bool readuntil(int fd, std::string &got, const std::string &want) {
  char buf[65536];
  while (!got.ends_with(want)) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, n);
  }
  return true;
}

}  // namespace

// A burst is written in buffer-sized writes of whole lines, not one per
// line or per piece, nor cut where the buffer happens to end.
TEST(TailWrites, BurstFillsTheBufferWithWholeLines) {
  std::string dir = tree("first\n");
  ASSERT_FALSE(dir.empty());
  std::string log = dir + "/networks/default/log";

  int out[2], report[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = streamchild(dir, 6, out, report);
  close(out[1]);
  close(report[1]);

  std::string got;
  std::string head = "Status: 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
  EXPECT_TRUE(readuntil(out[0], got, head)) << got;

  // 256 KiB of 64-byte lines, appended in one write.
  std::string burst;
  for (int i = 0; i < 4096; i++) burst += std::string(63, char('a' + i % 26)) + "\n";
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, burst.data(), burst.size()), (ssize_t)burst.size());
  close(fd);
  std::string id = "id: log/" + std::to_string(6 + burst.size()) + "\n\n";
  EXPECT_TRUE(readuntil(out[0], got, id)) << got.size();
  size_t wire = got.size() - head.size();
  close(out[0]);  // the client goes; tail notices and returns

  long counts[2] = {-1, -1};
  pollfd p = {report[0], POLLIN, 0};
  if (poll(&p, 1, 10000) > 0) {
    EXPECT_EQ(read(report[0], counts, sizeof counts), (ssize_t)sizeof counts);
  }
  long n = counts[0];
  close(report[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);

  ASSERT_GT(n, 0) << "tail did not return after the client left";
  // The head, one write per buffer filled with whole lines and one for the
  // rest; a little slack for empty flushes.
  EXPECT_LE(n, long(wire / (sizeof Response::buf - 70)) + 4) << wire << " bytes";
  EXPECT_EQ(counts[1], 0) << "writes that cut a line";
}

struct WatcherFailure {
  const char *call;  // which call fails
  int err;
  const char *fatal;  // the fatal message, or nullptr: the stream polls
};

// The exit status of pid once it has ended within t, else -1.
int exited(pid_t pid, std::chrono::milliseconds t) {
  auto end = std::chrono::steady_clock::now() + t;
  int status;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) return -1;
    usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// When the system has no watcher to give, the stream polls the log's size,
// and the token file's status; any other failure to watch ends it, or it
// would never hear of a new line.
TEST(TailWatch, Failures) {
  const WatcherFailure cases[] = {
      {"init", EMFILE, nullptr},
      {"init", ENFILE, nullptr},
      {"init", ENOMEM, nullptr},
      {"watch", ENOSPC, nullptr},
      {"watch", ENOMEM, nullptr},
      {"directory", ENOSPC, nullptr},
      {"directory", EACCES, "watch networks/default: permission denied"},
      {"init", EINVAL, "invalid argument"},
      {"watch", EACCES, "watch networks/default/log: permission denied"},
      {"watch", EBADF, "watch networks/default/log: bad file descriptor"},
  };
  static int failure;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + strerrorname_np(c.err));
    std::string dir = tree("first\n");
    ASSERT_FALSE(dir.empty());
    failure = c.err;
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      if (chdir(dir.c_str()) != 0) _exit(2);
      if (std::string(c.call) == "init")
        sys::raw::inotify_init1 = [](int) { return errno = failure, -1; };
      else if (std::string(c.call) == "watch")
        sys::raw::inotify_add_watch = [](int, const char *, uint32_t) { return errno = failure, -1; };
      else
        sys::raw::inotify_add_watch = [](int fd, const char *path, uint32_t mask) {
          if (std::string(path) == "networks/default") return errno = failure, -1;
          return ::inotify_add_watch(fd, path, mask);
        };
      NetworkDir = "networks/default";
      Response w;
      w.fd = out[1];
      tail(w, "log", 0, token());
      _exit(0);
    }
    close(out[1]);
    close(err[1]);
    std::string got, errs;
    if (c.fatal) {
      int status;
      waitpid(pid, &status, 0);
      char buf[4096];
      for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errs.append(buf, n);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      EXPECT_TRUE(errs.ends_with(std::string(" ") + c.fatal + "\n")) << errs;
    } else {
      EXPECT_TRUE(readuntil(out[0], got, "id: log/6\n\n")) << got;
      std::ofstream(dir + "/networks/default/log", std::ios::app) << "second\n";
      EXPECT_TRUE(readuntil(out[0], got, "data: second\nid: log/13\n\n")) << got;
      // The same token again changes nothing; another one ends the stream.
      std::ofstream(dir + "/networks/default/authtok") << "tok";
      std::ofstream(dir + "/networks/default/log", std::ios::app) << "third\n";
      EXPECT_TRUE(readuntil(out[0], got, "data: third\nid: log/19\n\n")) << got;
      std::ofstream(dir + "/networks/default/authtok") << "new";
      EXPECT_EQ(exited(pid, std::chrono::seconds(2)), 1);
      char buf[4096];
      for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errs.append(buf, n);
      EXPECT_TRUE(errs.ends_with(" stream ended: the token in networks/default/authtok changed\n"))
          << errs;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    close(err[0]);
    fs::remove_all(dir);
  }
}
