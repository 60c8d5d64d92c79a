// A running stream whose token file no longer holds its token ends, after a
// whole message, and says why without naming a token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "harness.h"

using namespace std::chrono_literals;

namespace {

const std::string kOld = "old-7c1e9a", kNew = "new-93f0b2";

class Revoke : public ::testing::Test {
 protected:
  Tree t;
  std::string dir = t.net("default", kOld + "\n");
  std::string authtok = dir + "/authtok";

  void SetUp() override {
    t.write(dir + "/log.1", "one\n");
    t.symlink("log.1", dir + "/current");
  }

  void open(Proc &p) { start(p, t.root, cgienv("auth=" + kOld)); }

  // The stream has ended: its output stops after what it had sent, whole,
  // and its one line names the reason and no token.
  void expectEnded(Proc &p, const std::string &sent, const std::string &why) {
    EXPECT_EQ(p.wait(2s), 1) << "still running 2 s after the change";
    EXPECT_EQ(p.drain(1s), sent);
    std::string err = p.errtext();
    EXPECT_EQ(fatalmsg(err), "stream ended: " + why);
    EXPECT_EQ(err.find(kOld), err.npos) << err;
    EXPECT_EQ(err.find(kNew), err.npos) << err;
  }
};

// Whatever comes after the change, a line appended at once included, never
// reaches the stream.
TEST_F(Revoke, ChangedTokenFileEndsTheStream) {
  const std::string changed = "the token in networks/default/authtok changed";
  struct Case {
    const char *what;
    std::function<void()> change;
    std::string why;
  };
  const Case cases[] = {
      {"replaced by a rename",
       [&] {
         t.write(dir + "/authtok.new", kNew + "\n");
         ASSERT_EQ(rename(t.path(dir + "/authtok.new").c_str(), t.path(authtok).c_str()), 0);
       },
       changed},
      {"rewritten", [&] { t.write(authtok, kNew + "\n"); }, changed},
      {"rewritten in place, longer", [&] { t.append(authtok, "x"); }, changed},
      {"emptied", [&] { t.write(authtok, ""); }, "networks/default/authtok holds no token"},
      {"blanked", [&] { t.write(authtok, " \n"); }, "networks/default/authtok holds no token"},
      {"removed", [&] { ASSERT_EQ(unlink(t.path(authtok).c_str()), 0); },
       "open networks/default/authtok: no such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    t.write(authtok, kOld + "\n");
    t.write(dir + "/log.1", "one\n");
    Proc p;
    open(p);
    std::string sent = kStreamHead + msg({"one"}, "log.1/4");
    ASSERT_EQ(p.until(sent), sent);
    c.change();
    t.append(dir + "/log.1", "after\n");
    expectEnded(p, sent, c.why);
  }
}

TEST_F(Revoke, SameTokenWrittenAgainChangesNothing) {
  Proc p;
  open(p);
  std::string sent = kStreamHead + msg({"one"}, "log.1/4");
  ASSERT_EQ(p.until(sent), sent);
  t.write(authtok, "  " + kOld + "\r\n");  // the same token, trimmed
  t.write(dir + "/authtok.new", kOld);
  ASSERT_EQ(rename(t.path(dir + "/authtok.new").c_str(), t.path(authtok).c_str()), 0);
  t.append(dir + "/log.1", "two\n");
  sent += msg({"two"}, "log.1/8");
  EXPECT_EQ(p.until(sent), sent);
  EXPECT_EQ(p.drain(300ms), sent);
  EXPECT_EQ(p.wait(0ms), -1) << p.errtext();
}

// A stream still sending a long backlog to a slow reader ends too, at the
// end of a line: the last message names the place after it, as any does.
TEST_F(Revoke, LongBacklogEndsAfterAWholeMessage) {
  std::string log;
  for (int i = 0; log.size() < (4u << 20); i++) log += "line " + std::to_string(i) + "\n";
  t.write(dir + "/log.1", log);
  Proc p;
  open(p);
  ASSERT_GT(fcntl(p.out, F_SETPIPE_SZ, 4096), 0);
  p.until("data: line 0\n");
  usleep(100000);  // the stream waits for the reader, inside its first message
  t.write(authtok, kNew);
  usleep(300000);
  std::string out = p.until("never sent", 10s);
  ASSERT_TRUE(out.ends_with("\n\n")) << out.substr(out.size() - std::min<size_t>(out.size(), 80));
  size_t id = out.rfind("\nid: log.1/");
  ASSERT_NE(id, out.npos);
  size_t at = std::stoul(out.substr(id + 11));
  EXPECT_LT(at, log.size() / 2) << "the backlog went on after the change";
  std::vector<std::string> lines;
  for (size_t i = 0, nl; i < at; i = nl + 1) {
    nl = log.find('\n', i);
    lines.push_back(log.substr(i, nl - i));
  }
  expectEnded(p, kStreamHead + msg(lines, "log.1/" + std::to_string(at)),
              "the token in networks/default/authtok changed");
}

}  // namespace
