// Memory and work that must not grow with hostile input: long and unfinished
// log lines, crafted request bodies, long rotation chains. Peak memory is
// read from the kernel and compared with the same program's on a small
// input, so the sanitizer build's larger base does not matter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr long kMiB = 1024;  // in the KiB of /proc and rusage

class LongLine : public ::testing::Test {
 protected:
  Tree t;
  std::string dir = t.net("default", "tok");

  void open(Proc &p, const std::string &id) {
    start(p, t.root, cgienv("auth=tok", {"HTTP_LAST_EVENT_ID=" + id}));
  }

  // Peak memory of a stream that has sent a short file.
  long basepeak() {
    t.write(dir + "/small", "one\n");
    Proc p;
    open(p, "small/0");
    p.until(msg({"one"}, "small/4"));
    return procvalue(p.pid, "status", "VmHWM");
  }
};

// A line is sent in pieces as it is read; it is never held whole.
TEST_F(LongLine, IsSentWithoutBeingHeld) {
  long base = basepeak();
  const size_t n = 64 << 20;
  t.write(dir + "/log.1", std::string(n, 'x') + "\nafter\n");
  Proc p;
  open(p, "log.1/0");
  std::string id = "id: log.1/" + std::to_string(n + 7) + "\n\n";
  ASSERT_TRUE(p.until(id, 30s).ends_with(id));
  EXPECT_TRUE(p.got == kStreamHead + msg({std::string(n, 'x'), "after"}, id.substr(4, id.size() - 6)));
  EXPECT_LT(procvalue(p.pid, "status", "VmHWM") - base, 4 * kMiB);
}

// Appends to an unfinished line are read once each, and nothing of the line
// goes out before its line feed: one that is long from the start, and one
// that is kept while short and outgrows what is kept.
TEST_F(LongLine, UnfinishedIsReadOnce) {
  long base = basepeak();
  for (const size_t head : {size_t(20) << 20, size_t(60) << 10}) {
    SCOPED_TRACE(head);
    const size_t piece = 8 << 10, pieces = 100;
    t.write(dir + "/log.1", std::string(head, 'h'));
    Proc p;
    open(p, "log.1/0");
    EXPECT_EQ(p.until(kStreamHead), kStreamHead);
    for (size_t i = 0; i < pieces; i++) {
      t.append(dir + "/log.1", std::string(piece, 'a' + i % 26));
      usleep(5000);  // one pass each, as a slow writer would cause
    }
    EXPECT_EQ(p.drain(300ms), kStreamHead);
    t.append(dir + "/log.1", "\n");
    std::string line(head, 'h');
    for (size_t i = 0; i < pieces; i++) line += std::string(piece, 'a' + i % 26);
    std::string id = "log.1/" + std::to_string(line.size() + 1);
    ASSERT_TRUE(p.until("id: " + id + "\n\n", 30s).ends_with("\n\n"));
    EXPECT_TRUE(p.got == kStreamHead + msg({line}, id));

    long read = procvalue(p.pid, "io", "rchar");
    EXPECT_LT(read, long(2 * line.size() + (1 << 20))) << read << " bytes read";
    EXPECT_LT(procvalue(p.pid, "status", "VmHWM") - base, 4 * kMiB);
  }
}

// Runs requests under GNU time for their peak resident memory in KiB: a
// child's own, where the rusage of a child of this test would count this
// test's memory too.
class Peak {
 public:
  explicit Peak(Tree &t) : t_(t), peak_(t.path("peak")), wrapper_(t.path("measured")) {
    std::ofstream(wrapper_) << "#!/bin/sh\nexec /usr/bin/time -q -f %M -o " << peak_ << " "
                            << program() << "\n";
    fs::permissions(wrapper_, fs::perms(0755));
  }

  Result post(const std::string &type, const std::string &body, long &kib) {
    std::vector<std::string> env = postenv(body, "network=default");
#ifdef WICKER_SANITIZED
    env.push_back("ASAN_OPTIONS=quarantine_size_mb=0");  // freed memory is freed
#endif
    for (auto &e : env)
      if (e.starts_with("CONTENT_TYPE=")) e = "CONTENT_TYPE=" + type;
    Result r = run(t_.root, env, body, {}, wrapper_.c_str());
    std::string reported = readfile(peak_);
    kib = reported.empty() ? 0 : std::stol(reported);
    return r;
  }

 private:
  Tree &t_;
  std::string peak_, wrapper_;
};

// A stream that began with a long backlog, once idle, holds no more memory
// than one that began at the end of the log: the pages its buffers took for
// the backlog went back to the system.
TEST_F(LongLine, BacklogLeavesNoMemoryBehind) {
  std::string log;
  for (int i = 0; log.size() < (4u << 20); i++)
    log += "2024-05-01 10:00:00 :n!u@h PRIVMSG #c :line " + std::to_string(i) + " of the backlog\n";
  t.write(dir + "/log.1", log);
  std::string id = "log.1/" + std::to_string(log.size());
  Proc idle, busy;
  open(idle, id);
  open(busy, "log.1/0");
  ASSERT_EQ(idle.until(kStreamHead), kStreamHead);
  ASSERT_TRUE(busy.until("id: " + id + "\n\n", 30s).ends_with("id: " + id + "\n\n"));
  usleep(100000);
  long more = procvalue(busy.pid, "status", "RssAnon") - procvalue(idle.pid, "status", "RssAnon");
  EXPECT_LT(more, 48) << "KiB more after the backlog";
}

const std::string kUrlencoded = "application/x-www-form-urlencoded";
const std::string kMultipart = "multipart/form-data; boundary=B";

// Requests whose bodies are built to take memory before the token is even
// read; the answer is the refusal either way.
TEST(Body, MemoryIsBoundedByTheFormLimit) {
  struct Case {
    const char *what;
    std::string type, body;
    long extra;  // KiB beyond the small request's peak that may be used
  };
  std::string crafted =
      "--B\r\nContent-Disposition: form-data; name=f; filename=x\r\n\r\n";
  std::string near = "\n--B" + std::string(100, ' ') + "x";  // never a delimiter
  while (crafted.size() < (64u << 20)) crafted += near;
  crafted += "\r\n--B--\r\n";
  std::string tiny, names, fields, elements = "network=";
  while (tiny.size() < (10u << 20) - 2) tiny += "a&";
  for (int i = 0; names.size() < (10u << 20) - 16; i++) (names += 'a') += std::to_string(i) + '&';
  while (fields.size() < (10u << 20))
    fields += "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\n";
  fields += "--B--\r\n";
  while (elements.size() < (10u << 20) - 2) elements += "a/";
  const Case cases[] = {
      {"a file part of near-delimiters", kMultipart, crafted, 4 * kMiB},
      {"many tiny pairs", kUrlencoded, tiny, 14 * kMiB},
      {"many names", kUrlencoded, names, 14 * kMiB},
      {"many empty fields", kMultipart, fields, 4 * kMiB},
      // The value itself is copied a few times on its way to a path; what
      // must not happen is a cost for each of its millions of elements.
      {"a network of many path elements", kUrlencoded, elements, 64 * kMiB},
  };
  Tree t;
  t.net("default", "tok");
  Peak peak(t);
  long base = 0, kib = 0;
  peak.post(kUrlencoded, "auth=wrong", base);
  ASSERT_GT(base, 0);
  for (const auto &c : cases) {
    Result r = peak.post(c.type, c.body, kib);
    EXPECT_EQ(r.out, kPlainHead + "NO: Invalid authtok\n") << c.what;
    EXPECT_LT(kib - base, c.extra) << c.what << ": " << kib << " KiB, " << base << " KiB for a small body";
    RecordProperty(c.what, std::to_string(kib));
  }
}

// One value of 10 MiB, from a client without the token or from one with it:
// the request never holds more than its body and one copy of the value (no
// step copies the value whole again), and the server's error log gets at
// most 1,024 bytes of it.
TEST(Body, PeakIsAtMostTwiceTheBodyPlus2MiB) {
  struct Case {
    const char *what;
    std::string type, body;
    std::string out, msg;  // the answer; the fatal message, if any
    std::string queued;    // the command file's line, if any
  };
  const size_t big = 10 << 20;
  auto filled = [](std::string head, size_t size, const std::string &unit) {
    while (head.size() + unit.size() <= size) head += unit;
    return head;
  };
  const std::string command = "auth=tok&type=command&target=%23c&text=";
  const std::string text(big - command.size() - 100, 'x');
  const std::string part = "--B\r\nContent-Disposition: form-data; name=";
  const std::string multipart = part + "auth\r\n\r\ntok\r\n" + part + "type\r\n\r\ncommand\r\n" +
                                part + "target\r\n\r\n#c\r\n" + part + "text\r\n\r\n" + text +
                                "\r\n--B--\r\n";
  const std::string escapes = [] {
    std::string e;
    for (int i = 0; i < 251; i++) e += "\\x01";
    return e;
  }();
  const Case cases[] = {
      {"a long network", kUrlencoded, filled("network=", big, "a"), "",
       "open networks/" + std::string(1007, 'a') + "...", ""},
      {"a network of escapes", kUrlencoded, filled("network=", big, "%01"), "",
       "open networks/" + escapes + "...", ""},
      {"a network of blanks", kUrlencoded, filled("network=", big, "+"), "",
       "open networks/" + std::string(1007, ' ') + "...", ""},
      {"a long text", kUrlencoded, command + text, kPlainHead + "OK\n", "",
       "PRIVMSG #c :" + text + "\n"},
      {"a long multipart text", kMultipart, multipart, kPlainHead + "OK\n", "",
       "PRIVMSG #c :" + text + "\n"},
  };
  Tree t;
  std::string dir = t.net("default", "tok");
  Peak peak(t);
  long base = 0, kib = 0;
  peak.post(kUrlencoded, "auth=wrong", base);
  ASSERT_GT(base, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Result r = peak.post(c.type, c.body, kib);
    EXPECT_EQ(r.out, c.out);
    // The stamp and a blank, the message, its line end; a longer text is not
    // looked into (or printed).
    if (r.err.size() > 20 + 1024 + 1)
      ADD_FAILURE() << r.err.size() << " bytes on standard error";
    else if (c.msg.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_EQ(fatalmsg(r.err), c.msg);
    if (!c.queued.empty()) {
      std::vector<fs::path> files;
      for (const auto &e : fs::directory_iterator(t.path(dir + "/outq"))) files.push_back(e.path());
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(readfile(files[0]) == c.queued);
      fs::remove(files[0]);
    }
    long allowed = 2 * long(c.body.size() >> 10) + 2 * kMiB;
#ifdef WICKER_SANITIZED
    // The sanitizer's own memory is no part of the request's: its start, and
    // a shadow byte for every eight the program touches.
    kib -= base;
    allowed += allowed / 8;
#endif
    EXPECT_LE(kib, allowed) << kib << " KiB for a body of " << (c.body.size() >> 10) << " KiB";
    RecordProperty(c.what, std::to_string(kib));
  }
}

// The instructions of a stream that catches up over a chain of k rotated
// files, counted by callgrind: the same for the same input, whatever else
// the machine does.
long catchup(int k) {
  Tree t;
  std::string dir = t.net("default", "tok");
  // Names of one length, so that every rotation does the same work.
  auto name = [](int i) {
    char b[32];
    std::snprintf(b, sizeof b, "log.%06d", i);
    return std::string(b);
  };
  for (int i = 0; i < k; i++) t.write(dir + "/" + name(i), "a b NEXTLOG " + name(i + 1) + "\n");
  t.write(dir + "/" + name(k), "end\n");
  std::string wrapper = t.path("callgrind");
  std::ofstream(wrapper) << "#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=/dev/null "
                         << program() << "\n";
  fs::permissions(wrapper, fs::perms(0755));
  Proc p;
  start(p, t.root, cgienv("auth=tok", {"HTTP_LAST_EVENT_ID=" + name(0) + "/0"}), {}, wrapper.c_str());
  p.until("data: end\n", 120s);
  p.closeout();
  p.wait(120s);
  std::smatch m;
  std::string err = p.errtext();
  static const std::regex collected(R"(Collected : (\d+))");
  return std::regex_search(err, m, collected) ? std::stol(m[1]) : -1;
}

// Each rotation costs the same, however many came before it.
TEST(Chain, CatchingUpCostsTheSameForEachRotation) {
#ifdef WICKER_SANITIZED
  GTEST_SKIP() << "callgrind cannot run a sanitizer build";
#endif
  if (access("/usr/bin/valgrind", X_OK) != 0) FAIL() << "valgrind is not installed";
  long none = catchup(0), first = catchup(1000), second = catchup(2000);
  ASSERT_GT(none, 0);
  ASSERT_GT(first, none);
  double ratio = double(second - first) / double(first - none);
  RecordProperty("instructions", std::to_string(none) + " " + std::to_string(first) + " " + std::to_string(second));
  EXPECT_LT(ratio, 1.2) << "0: " << none << ", 1000: " << first << ", 2000: " << second;
}

}  // namespace
