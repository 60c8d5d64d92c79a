// The log event stream on the wire: exact bytes, with the program's standard
// output on a pipe and real log files appended to while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"

using namespace std::chrono_literals;

namespace {

class Stream : public ::testing::Test {
 protected:
  Tree t;
  std::string dir = t.net("default", "tok");

  void log(const std::string &name, const std::string &content) {
    t.write(dir + "/" + name, content);
  }
  void append(const std::string &name, const std::string &content) {
    t.append(dir + "/" + name, content);
  }
  void current(const std::string &name) { t.symlink(name, dir + "/current"); }
  std::string path(const std::string &name) { return t.path(dir + "/" + name); }

  // id is the browser's last resume identifier; empty on a first connection.
  void open(Proc &p, const std::string &id = "") {
    std::vector<std::string> extra;
    if (!id.empty()) extra.push_back("HTTP_LAST_EVENT_ID=" + id);
    start(p, t.root, cgienv("auth=tok", extra));
  }

  // Waits for exactly `want` on the wire; whatever else arrives shows up in
  // the comparison.
  void expect(Proc &p, const std::string &want) { EXPECT_EQ(p.until(want), want); }

  // Nothing beyond what already arrived, and the stream still runs.
  void expectQuiet(Proc &p, std::string sofar) {
    EXPECT_EQ(p.drain(300ms), sofar);
    EXPECT_EQ(p.wait(0ms), -1) << p.errtext();
  }
};

TEST_F(Stream, FirstConnectionSendsCurrentFileThenAppendedLines) {
  log("log.1", "one\ntwo three\n\n");
  current("log.1");
  Proc p;
  open(p);
  std::string want = kStreamHead + msg({"one", "two three", ""}, "log.1/15");
  expect(p, want);
  append("log.1", "four\n");
  expect(p, want + msg({"four"}, "log.1/20"));
}

TEST_F(Stream, ResumeAtEndSendsHeadAloneUntilALineArrives) {
  log("log.1", "one\n");
  Proc p;
  open(p, "log.1/4");
  expect(p, kStreamHead);
  // A change report without a new line writes nothing.
  ASSERT_EQ(chmod(path("log.1").c_str(), 0600), 0);
  expectQuiet(p, kStreamHead);
  append("log.1", "two\nthree\n");
  expect(p, kStreamHead + msg({"two", "three"}, "log.1/14"));
}

// What a first connection sends for a file's content; the offset counts the
// bytes consumed.
TEST_F(Stream, LinesAndOffsets) {
  struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> lines;
    std::string id;
  };
  const Case cases[] = {
      {"empty line", "\n", {""}, "log.1/1"},
      {"CRLF", "a\r\nb\n", {"a", "b"}, "log.1/5"},
      // A CR left inside a line breaks the data line, so that no field can
      // follow it.
      {"one CR stripped", "a\r\r\n", {"a", ""}, "log.1/4"},
      {"CR inside", "a\rb\n", {"a", "b"}, "log.1/4"},
      {"retry smuggled", "msg\rretry: 86400000\n", {"msg", "retry: 86400000"}, "log.1/20"},
      {"event smuggled", "msg\revent: x\r\n", {"msg", "event: x"}, "log.1/14"},
      {"CR at the start", "\rid: x\n", {"", "id: x"}, "log.1/7"},
      {"CRs in a row", "a\r\rb\n", {"a", "", "b"}, "log.1/5"},
      {"bytes unchanged", std::string("\xff\0z", 3) + "\n", {std::string("\xff\0z", 3)}, "log.1/4"},
      {"unfinished last line", "a\nhalf", {"a"}, "log.1/2"},
      {"longest short line", std::string(65535, 'x') + "\n", {std::string(65535, 'x')}, "log.1/65536"},
      {"long line", std::string(100000, 'y') + "\nshort\n", {std::string(100000, 'y'), "short"},
       "log.1/100007"},
      {"NEXTLOG without a fourth field", "a b NEXTLOG\n", {"a b NEXTLOG"}, "log.1/12"},
      {"nextlog in lower case", "a b nextlog log.2\n", {"a b nextlog log.2"}, "log.1/18"},
      {"NEXTLOG as fourth field", "a b c NEXTLOG log.2\n", {"a b c NEXTLOG log.2"}, "log.1/20"},
  };
  log("log.2", "not to be read\n");
  current("log.1");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log("log.1", c.content);
    Proc p;
    open(p);
    expect(p, kStreamHead + msg(c.lines, c.id));
  }
}

// The log is read in blocks of 64 KiB: lines, line ends, carriage returns
// and rotation lines that straddle a block's end, and lines longer than any
// block, are sent as if the file were read whole.
TEST_F(Stream, LinesAcrossBlocks) {
  const size_t block = 64 << 10;
  const std::string a(block - 6, 'a'), x(block - 1, 'x'), z(70000, 'z');
  auto size = [](const std::string &s) { return std::to_string(s.size()); };
  struct Case {
    const char *what;
    std::string content, want;
  };
  const std::string rotated = msg({"new"}, "log.2/4");
  const Case cases[] = {
      {"a line across", a + "\n0123456789\n",
       msg({a, "0123456789"}, "log.1/" + size(a + "\n0123456789\n"))},
      {"a CR ending one block, its LF the next", x + "\r\nnext\n",
       msg({x, "next"}, "log.1/" + size(x + "\r\nnext\n"))},
      {"a CR inside, ending one block", x + "\rrest\n",
       msg({x, "rest"}, "log.1/" + size(x + "\rrest\n"))},
      {"a rotation line across", a + "\nx y NEXTLOG log.2\n",
       msg({a, "x y NEXTLOG log.2"}, "log.2/0") + rotated},
      {"a rotation line longer than a block", "x y NEXTLOG log.2 " + z + "\r\n",
       msg({"x y NEXTLOG log.2 " + z}, "log.2/0") + rotated},
      {"a long line with NEXTLOG in the wrong field", "x NEXTLOG log.2 " + z + "\n",
       msg({"x NEXTLOG log.2 " + z}, "log.1/" + size("x NEXTLOG log.2 " + z + "\n"))},
      {"X that makes no rotation", "X\nXX NEXTLOG y\n a NEXTLOGX z\nNEXTLOG a b c\n",
       msg({"X", "XX NEXTLOG y", " a NEXTLOGX z", "NEXTLOG a b c"}, "log.1/43")},
      {"a long line between short ones", "s\n" + z + "\nt\n",
       msg({"s", z, "t"}, "log.1/" + size("s\n" + z + "\nt\n"))},
  };
  current("log.1");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log("log.1", c.content);
    log("log.2", "new\n");
    Proc p;
    open(p);
    expect(p, kStreamHead + c.want);
  }
}

TEST_F(Stream, HalfWrittenLineIsSentOnceWhenComplete) {
  log("log.1", "a\n");
  Proc p;
  open(p, "log.1/0");
  std::string want = kStreamHead + msg({"a"}, "log.1/2");
  expect(p, want);
  append("log.1", "hal");
  expectQuiet(p, want);
  append("log.1", "f\n");
  want += msg({"half"}, "log.1/7");
  expect(p, want);
  append("log.1", "b\n");
  expect(p, want + msg({"b"}, "log.1/9"));
}

// The new file's lines follow at once, and its watch is in place.
TEST_F(Stream, RotationLines) {
  const char *rotations[] = {
      "x y NEXTLOG log.2",
      " host NEXTLOG log.2",  // empty first field
      "x  NEXTLOG log.2",     // empty second field
      "x y NEXTLOG sub/log.2",
      "x y NEXTLOG ../elsewhere/log.2 and more",
  };
  for (const char *rot : rotations) {
    SCOPED_TRACE(rot);
    log("log.1", std::string("before\n") + rot + "\n");
    log("log.2", "new\n");
    Proc p;
    open(p, "log.1/0");
    std::string want =
        kStreamHead + msg({"before", rot}, "log.2/0") + msg({"new"}, "log.2/4");
    expect(p, want);
    append("log.2", "more\n");
    expect(p, want + msg({"more"}, "log.2/9"));
  }
}

TEST_F(Stream, RotationChainIsFollowedButCycleWaits) {
  log("log.1", "a b NEXTLOG log.2\n");
  log("log.2", "c d NEXTLOG log.3\n");
  log("log.3", "end\n");
  {
    Proc p;
    open(p, "log.1/0");
    expect(p, kStreamHead + msg({"a b NEXTLOG log.2"}, "log.2/0") +
                  msg({"c d NEXTLOG log.3"}, "log.3/0") + msg({"end"}, "log.3/4"));
  }
  log("log.4", "a b NEXTLOG log.5\n");
  log("log.5", "c d NEXTLOG log.4\n");
  {
    Proc p;
    open(p, "log.4/0");
    std::string want = kStreamHead + msg({"a b NEXTLOG log.5"}, "log.5/0") +
                       msg({"c d NEXTLOG log.4"}, "log.4/0");
    expect(p, want);
    expectQuiet(p, want);
  }
}

// A rotation line naming the file being read, the token file or the link to
// the newest log would read the log again, send the token to every stream,
// or skip the files between: it is an ordinary line, and the stream stays.
TEST_F(Stream, RotationToNoOtherLogIsAnOrdinaryLine) {
  const std::string z(70000, 'z');
  const std::string rotations[] = {
      "x y NEXTLOG log.1",
      "x y NEXTLOG ./log.1",
      "x y NEXTLOG authtok",
      "x y NEXTLOG ../default/authtok",
      "x y NEXTLOG authtok " + z,  // longer than a block
      "x y NEXTLOG current",
  };
  log("log.2", "newer\n");
  current("log.2");
  for (const auto &rot : rotations) {
    SCOPED_TRACE(rot.substr(0, 40));
    log("log.1", "before\n" + rot + "\n");
    size_t size = 8 + rot.size();
    Proc p;
    open(p, "log.1/0");
    std::string want = kStreamHead + msg({"before", rot}, "log.1/" + std::to_string(size));
    expect(p, want);
    append("log.1", "after\n");
    want += msg({"after"}, "log.1/" + std::to_string(size + 6));
    expect(p, want);
    expectQuiet(p, want);
  }
}

TEST_F(Stream, OffsetPastEndWaitsUntilFileGrowsPastIt) {
  log("log.1", "abc\n");
  Proc p;
  open(p, "log.1/10");
  expect(p, kStreamHead);
  append("log.1", "0123\n");  // 9 bytes: still short of 10
  expectQuiet(p, kStreamHead);
  append("log.1", "56789\n");
  expect(p, kStreamHead + msg({"6789"}, "log.1/15"));
}

TEST_F(Stream, FailuresAreFatalBeforeAnyOutput) {
  struct Case {
    const char *current;  // target of the link, or none
    const char *id;
    const char *message;
  };
  const Case cases[] = {
      {nullptr, "", "readlink networks/default/current: no such file or directory"},
      {"gone", "", "open networks/default/gone: no such file or directory"},
      {nullptr, "nosuch/0", "open networks/default/nosuch: no such file or directory"},
      {nullptr, "log.1/-5", "seek networks/default/log.1: invalid argument"},
      {nullptr, "log.2/0", "open networks/default/gone: no such file or directory"},
      // Cut at the NUL, the name would be log.1's.
      {nullptr, "log.3/0", "open networks/default/log.1\\x00evil: invalid argument"},
      // Only a regular file is a log: anything else that a name may denote,
      // at the start, on a resume or at a rotation, ends the stream at once.
      // A FIFO could hold it before its head, a directory keep it silent.
      {"fifo", "", "open networks/default/fifo: not a regular file"},
      {"outq", "", "open networks/default/outq: not a regular file"},
      {".", "", "open networks/default: not a regular file"},
      {nullptr, "/0", "open networks/default: not a regular file"},
      {nullptr, "./0", "open networks/default: not a regular file"},
      {nullptr, "../0", "open networks: not a regular file"},
      {nullptr, "fifo/0", "open networks/default/fifo: not a regular file"},
      {nullptr, "outq/0", "open networks/default/outq: not a regular file"},
      {nullptr, "tofifo/0", "open networks/default/tofifo: not a regular file"},
      // Rotation lines that a hostile server might have had logged.
      {nullptr, "tooutq/0", "open networks/default/outq: not a regular file"},
      {nullptr, "dot/0", "open networks/default: not a regular file"},
  };
  log("log.1", "one\n");
  log("log.2", "a b NEXTLOG gone\n");
  log("log.3", std::string("a b NEXTLOG log.1\0evil\n", 23));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("fifo", path("tofifo").c_str()), 0);
  log("tooutq", "a b NEXTLOG outq\n");
  log("dot", "a b NEXTLOG .\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    ::unlink(path("current").c_str());
    if (c.current) current(c.current);
    Proc p;
    open(p, c.id);
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.drain(5s), "");
    std::string err = p.errtext();
    EXPECT_TRUE(err.ends_with(std::string(" ") + c.message + "\n")) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

// No new line comes, so only the wait can notice that the client has gone.
TEST_F(Stream, ClientGoneWhileIdleEndsProcess) {
  log("log.1", "one\n");
  const std::pair<const char *, std::string> cases[] = {
      {"log.1/4", kStreamHead},
      {"log.1/0", kStreamHead + msg({"one"}, "log.1/4")},
  };
  for (const auto &[id, sent] : cases) {
    SCOPED_TRACE(id);
    Proc p;
    open(p, id);
    expect(p, sent);
    p.closeout();
    EXPECT_EQ(p.wait(1s), 1);
    std::string err = p.errtext();
    EXPECT_TRUE(err.ends_with(" write /dev/stdout: broken pipe\n")) << err;
  }
}

// After a rotation the old file is closed; no thread waits beside the main one.
TEST_F(Stream, IdleStreamHoldsOneLogFileAndOneWatcher) {
  log("log.1", "a b NEXTLOG log.2\n");
  log("log.2", "");
  Proc p;
  open(p, "log.1/0");
  expect(p, kStreamHead + msg({"a b NEXTLOG log.2"}, "log.2/0"));
  expectQuiet(p, p.got);
  std::vector<std::string> want = {std::filesystem::canonical(path("log.2")),
                                   "anon_inode:inotify"};
  std::vector<std::string> got = fdtargets(p.pid);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(procvalue(p.pid, "status", "Threads"), 1);
  RecordProperty("VmRSS", std::to_string(procvalue(p.pid, "status", "VmRSS")) + " kB");
}

TEST_F(Stream, SigtermEndsIdleStream) {
  log("log.1", "one\n");
  Proc p;
  open(p, "log.1/4");
  expect(p, kStreamHead);
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_EQ(p.wait(), 128 + SIGTERM);
}

// While the stream is busy writing, the kernel's queue of change reports
// fills with reports on the old log and overflows; the report that the new
// log grew is lost. The overflow itself must count as a change, or the new
// line waits for one that never comes.
TEST_F(Stream, QueueOverflowCountsAsAChange) {
  std::string backlog, next;
  for (int i = 0; backlog.size() < (1u << 20); i++) (backlog += 'a') += std::to_string(i) + '\n';
  for (int i = 0; next.size() < (60u << 10); i++) (next += 'b') += std::to_string(i) + '\n';
  log("log.1", backlog);
  log("log.2", next);
  Proc p;
  open(p, "log.1/0");
  ASSERT_GT(fcntl(p.out, F_SETPIPE_SZ, 4096), 0);  // so that every pass blocks on it
  p.until("data: a0\n");
  usleep(100000);  // blocked in its first pass, which keeps the queue undrained

  long limit = std::stol(readfile("/proc/sys/fs/inotify/max_queued_events"));
  int fd = ::open(path("log.1").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  for (long i = 0; i < limit; i++) {  // alternating, so that none are merged
    ASSERT_EQ(::write(fd, "x\n", 2), 2);
    ASSERT_EQ(fchmod(fd, i % 2 ? 0644 : 0640), 0);
  }
  ::close(fd);
  append("log.1", "r s NEXTLOG log.2\n");

  p.until("data: b0\n", 10s);
  usleep(100000);  // log.2 has been read; its lines are being written
  append("log.2", "late\n");
  std::string end = msg({"late"}, "log.2/" + std::to_string(next.size() + 5));
  EXPECT_TRUE(p.until(end, 10s).ends_with(end));
}

// Lines appended in one write are taken by one pass: one message.
TEST_F(Stream, BurstArrivesAsOneMessage) {
  log("log.1", "");
  Proc p;
  open(p, "log.1/0");
  expect(p, kStreamHead);
  std::string burst;
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; i++) {
    lines.push_back("line " + std::to_string(i) + " of a burst");
    burst += lines.back() + "\n";
  }
  append("log.1", burst);
  expect(p, kStreamHead + msg(lines, "log.1/" + std::to_string(burst.size())));
}

}  // namespace
