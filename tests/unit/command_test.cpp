/*
 * Sends commands through handleCommand in a scratch directory and checks both the answer and the
 * files that appear in outq. Tests replace the sys::raw function pointers to imitate systems
 * without unnamed files, /proc or links, and disks that are full, and the fixture puts the real
 * ones back. The answer travels through a pipe, so the replacements for write must act on regular
 * files only. Paths are relative to the working directory, which belongs to the whole process, so
 * these tests cannot share it with other threads.
 */
#include "command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "netdir.h"
#include "sys.h"

namespace {

// Runs handleCommand in a scratch working directory with networks/n/outq and
// returns the answer's body.
class Queue : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wicker-cmd.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    // Taken before the directory changes, because TearDown has to return there.
    old = std::filesystem::current_path();
    std::filesystem::create_directories(root + "/networks/n/outq");
    std::filesystem::current_path(root);
    NetworkDir = "networks/n";
  }
  // The real functions come back first, then the working directory is left before it is deleted.
  void TearDown() override {
    sys::raw::open = realopen;
    sys::raw::linkat = reallinkat;
    sys::raw::write = realwrite;
    std::filesystem::current_path(old);
    std::filesystem::remove_all(root);
  }

  // The answer is read only after handleCommand has returned, so it must fit into the pipe's
  // buffer or the write would block. Closing the write end lets the read loop see the end. An
  // answer with another head is returned whole, so that a failed comparison shows it.
  std::string send(std::string_view text) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    Response w;
    w.fd = p[1];
    handleCommand(w, text, "#chat");
    EXPECT_EQ(Complete(w), "");
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    close(p[0]);
    const std::string head = "Status: 200 OK\r\n\r\n";
    return out.starts_with(head) ? out.substr(head.size()) : out;
  }

  // Every name in outq, hidden ones included, with its content.
  std::map<std::string, std::string> outq() {
    // Sorted by name, which is also numeric order as long as the numbers have equally many digits.
    // A temporary dot name left behind would be listed here and spoil the expected count.
    std::map<std::string, std::string> files;
    for (auto &e : std::filesystem::directory_iterator("networks/n/outq")) {
      std::ifstream f(e.path());
      std::stringstream s;
      s << f.rdbuf();
      files[e.path().filename()] = s.str();
    }
    return files;
  }

  std::string root;
  std::filesystem::path old;
  // These three are read at construction, before a test can replace the pointers.
  decltype(sys::raw::open) realopen = sys::raw::open;
  decltype(sys::raw::linkat) reallinkat = sys::raw::linkat;
  decltype(sys::raw::write) realwrite = sys::raw::write;
};

int notmpfile(const char *path, int flags, mode_t mode) {
  // O_TMPFILE contains the bit of O_DIRECTORY, so the whole mask is compared; testing for any
  // common bit would refuse ordinary directory opens too.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}

// Fails only links that start from a /proc/ path, as if /proc were not mounted. Links from a named
// temporary file still work.
int noproc(int olddir, const char *from, int newdir, const char *to, int flags) {
  if (std::string_view(from).starts_with("/proc/")) {
    errno = ENOENT;
    return -1;
  }
  return ::linkat(olddir, from, newdir, to, flags);
}

int alwaystaken(int, const char *, int, const char *, int) {
  errno = EEXIST;
  return -1;
}

// The faults hit files only, not the pipe the answer goes to.
bool isfile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t diskfull(int fd, const void *buf, size_t n) {
  if (!isfile(fd)) return ::write(fd, buf, n);
  errno = ENOSPC;
  return -1;
}

ssize_t shortwrites(int fd, const void *buf, size_t n) {
  // Takes at most 3 bytes of a file write and reports that count, leaving the caller to send the
  // rest.
  return ::write(fd, buf, isfile(fd) && n > 3 ? 3 : n);
}

std::string name(int64_t n) { return "cgi." + std::to_string(n); }

}  // namespace

TEST_F(Queue, WithoutUnnamedFilesUsesATemporaryDotName) {
  sys::raw::open = notmpfile;
  int64_t now = std::time(nullptr);
  EXPECT_EQ(send("hello"), "OK\n");
  auto files = outq();
  ASSERT_EQ(files.size(), 1u);
  // The number after cgi. may be one above the time read before sending, as the clock can tick in
  // between.
  EXPECT_LE(std::stoll(files.begin()->first.substr(4)) - now, 1);
  EXPECT_EQ(files.begin()->second, "PRIVMSG #chat :hello\n");
}

TEST_F(Queue, WithoutProcUsesATemporaryDotName) {
  sys::raw::linkat = noproc;
  EXPECT_EQ(send("/me waves"), "OK\n");
  auto files = outq();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.begin()->first.starts_with("cgi."));
  // The literal is in two pieces because the A of ACTION is a hex digit and would be taken into
  // the \x01 escape.
  EXPECT_EQ(files.begin()->second, "PRIVMSG #chat :\x01" "ACTION waves\x01\n");
}

TEST_F(Queue, FailedWriteIsRefusedAndLeavesNothing) {
  // Runs once with an unnamed file and once with a named temporary one, since each has its own way
  // of cleaning up.
  for (auto open : {realopen, &notmpfile}) {
    sys::raw::open = open;
    sys::raw::write = diskfull;
    int64_t now = std::time(nullptr);
    std::string answer = send("hello");
    sys::raw::write = realwrite;
    // The message names the intended final file even though the write failed before it existed.
    // Two names are allowed in case the second changes after now was read.
    EXPECT_TRUE(answer == "NO: Cannot write outq file\nwrite networks/n/outq/" + name(now) +
                              ": no space left on device\n" ||
                answer == "NO: Cannot write outq file\nwrite networks/n/outq/" + name(now + 1) +
                              ": no space left on device\n")
        << answer;
    EXPECT_TRUE(outq().empty());
  }
}

TEST_F(Queue, ShortWritesStillGiveTheWholeLine) {
  sys::raw::write = shortwrites;
  EXPECT_EQ(send("/quote JOIN #chat"), "OK\n");
  sys::raw::write = realwrite;
  auto files = outq();
  ASSERT_EQ(files.size(), 1u);
  // The 11 bytes arrive as 3, 3, 3 and 2.
  EXPECT_EQ(files.begin()->second, "JOIN #chat\n");
}

TEST_F(Queue, GivesUpWhenEveryNameIsTaken) {
  sys::raw::linkat = alwaystaken;
  // With every link refused as taken, the search for a free number must end by itself, report the
  // last error and leave no temporary file.
  std::string answer = send("hello");
  EXPECT_TRUE(answer.starts_with("NO: Cannot create outq file\nopen networks/n/outq/cgi."));
  EXPECT_TRUE(answer.ends_with(": file exists\n")) << answer;
  EXPECT_TRUE(outq().empty());
}

namespace {

long links = 0;
int countedlink(int olddir, const char *from, int newdir, const char *to, int flags) {
  links++;
  return ::linkat(olddir, from, newdir, to, flags);
}

int nolinks(int, const char *, int, const char *, int) {
  errno = EPERM;  // what FAT answers
  return -1;
}

}  // namespace

// One look at outq, then one link at the number above the highest: the cost
// of a command does not grow with the commands waiting or sent before it.
TEST_F(Queue, OneLinkPerCommandWhateverIsQueued) {
  int64_t now = std::time(nullptr);
  sys::raw::linkat = countedlink;
  links = 0;
  // The burst uses up numbers much faster than the clock moves, so the names count up from the
  // first one instead of following the time.
  for (int i = 0; i < 1000; i++) ASSERT_EQ(send("burst " + std::to_string(i)), "OK\n");
  // Exactly one link for each command means that no number was tried and found taken.
  EXPECT_EQ(links, 1000);
  auto files = outq();
  ASSERT_EQ(files.size(), 1000u);
  int64_t first = std::stoll(files.begin()->first.substr(4));
  EXPECT_LE(first - now, 1);
  for (int i = 0; i < 1000; i++)
    EXPECT_EQ(files[name(first + i)], "PRIVMSG #chat :burst " + std::to_string(i) + "\n");

  // Fills the queue up to 10000 files without gaps, so the next command must get first + 10000.
  for (int64_t n = first + 1000; n < first + 10000; n++)
    std::ofstream("networks/n/outq/" + name(n)) << "old\n";
  links = 0;
  EXPECT_EQ(send("after 10000"), "OK\n");
  EXPECT_EQ(links, 1);
  EXPECT_EQ(outq()[name(first + 10000)], "PRIVMSG #chat :after 10000\n");
}

TEST_F(Queue, WithoutUnnamedFilesOrLinksCreatesUnderTheFinalName) {
  // With both replaced, neither an unnamed nor a temporary file can be linked into place, which
  // leaves creating the final name directly.
  sys::raw::open = notmpfile;
  sys::raw::linkat = nolinks;
  EXPECT_EQ(send("one"), "OK\n");
  EXPECT_EQ(send("two"), "OK\n");
  auto files = outq();
  ASSERT_EQ(files.size(), 2u);
  // The first name in order holds the first command, so the numbering keeps the order of sending
  // on this path too.
  EXPECT_EQ(files.begin()->second, "PRIVMSG #chat :one\n");
  EXPECT_EQ(files.rbegin()->second, "PRIVMSG #chat :two\n");

  // A write that fails there takes the half-made file away again.
  sys::raw::write = diskfull;
  std::string answer = send("three");
  sys::raw::write = realwrite;
  EXPECT_TRUE(answer.starts_with("NO: Cannot write outq file\nwrite networks/n/outq/cgi."));
  EXPECT_TRUE(answer.ends_with(": no space left on device\n")) << answer;
  EXPECT_EQ(outq().size(), 2u);
}
