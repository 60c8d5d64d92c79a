// The keep-alive of a quiet stream, with the test build's half-second
// interval: a comment line between messages, none while lines flow, and the
// end of the stream when it cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"

using namespace std::chrono_literals;

namespace {

class Keepalive : public ::testing::Test {
 protected:
  Tree t;
  std::string dir = t.net("default", "tok");
  const std::vector<std::string> env = cgienv("auth=tok", {"HTTP_LAST_EVENT_ID=log.1/4"});

  void SetUp() override { t.write(dir + "/log.1", "one\n"); }
};

TEST_F(Keepalive, QuietStreamSendsACommentBetweenMessages) {
  Proc p;
  start(p, t.root, env, {}, testbuild());
  std::string want = kStreamHead + ":\n:\n";
  EXPECT_EQ(p.until(want, 3s), want);
  t.append(dir + "/log.1", "two\n");
  want += msg({"two"}, "log.1/8");
  EXPECT_EQ(p.until(want), want);
  // The silence counts from the message.
  want += ":\n";
  EXPECT_EQ(p.until(want, 3s), want);
}

TEST_F(Keepalive, BusyStreamSendsNone) {
  Proc p;
  start(p, t.root, env, {}, testbuild());
  std::string want = kStreamHead;
  for (int i = 0; i < 20; i++) {
    std::string line = "line" + std::to_string(i);
    t.append(dir + "/log.1", line + "\n");
    want += msg({line}, "log.1/" + std::to_string(t.read(dir + "/log.1").size()));
    EXPECT_EQ(p.until(want), want);
    usleep(100000);
  }
  EXPECT_EQ(p.got, want);
}

// Standard output is a file that may grow by the head and no more: the
// keep-alive is the write that fails, and the stream ends as on any other.
TEST_F(Keepalive, FailedCommentEndsTheStream) {
  std::string out = t.path("out");
  Proc p;
  start(p, t.root, env, [out] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    rlimit l{kStreamHead.size(), kStreamHead.size()};
    if (fd < 0 || dup2(fd, 1) != 1 || setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(125);
  }, testbuild());
  EXPECT_EQ(p.wait(3s), 1);
  EXPECT_EQ(fatalmsg(p.errtext()), "write /dev/stdout: file too large");
  EXPECT_EQ(readfile(out), kStreamHead);
}

}  // namespace
