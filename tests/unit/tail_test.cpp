#include "tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "netdir.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace {

int countedfd = -1;
long writes = 0;

ssize_t countingwrite(int fd, const void *b, size_t n) {
  if (fd == countedfd) writes++;
  return ::write(fd, b, n);
}

// Runs tail in a child on out[1], from pos in networks/default/log in dir;
// when tail returns, the child sends its count of writes to out[1] on
// report[1].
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
  sys::write = countingwrite;
  Response w;
  w.fd = out[1];
  SetHeader(w, "Content-Type", "text/event-stream");
  tail(w, "log", pos);
  _exit(::write(report[1], &writes, sizeof writes) == (ssize_t)sizeof writes ? 0 : 3);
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

// A burst is written in buffer-sized writes, not one per line or per piece.
TEST(TailWrites, BurstFillsTheBufferBeforeEachWrite) {
  char tmpl[] = "/tmp/wicker-tail.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  fs::create_directories(dir + "/networks/default");
  std::string log = dir + "/networks/default/log";
  std::ofstream(log) << "first\n";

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

  long n = -1;
  pollfd p = {report[0], POLLIN, 0};
  if (poll(&p, 1, 10000) > 0) {
    EXPECT_EQ(read(report[0], &n, sizeof n), (ssize_t)sizeof n);
  }
  close(report[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);

  ASSERT_GT(n, 0) << "tail did not return after the client left";
  // The head, one write per full buffer and one for the rest; a little slack
  // for empty flushes.
  EXPECT_LE(n, long(wire / 4096) + 4) << wire << " bytes";
}

// Without its watch a stream would never hear of a new line: it ends instead.
TEST(TailWatch, AWatchThatCannotBeAddedIsFatal) {
  char tmpl[] = "/tmp/wicker-tail.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  fs::create_directories(dir + "/networks/default");
  std::ofstream(dir + "/networks/default/log") << "first\n";
  auto nowatch = [](int, const char *, uint32_t) {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(2);
        NetworkDir = "networks/default";
        sys::inotify_add_watch = nowatch;
        Response w;
        tail(w, "log", 0);
      },
      testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "watch networks/default/log: no space left on device\n$");
  fs::remove_all(dir);
}
