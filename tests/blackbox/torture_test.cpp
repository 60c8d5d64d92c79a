// A browser whose connection keeps breaking must still get every log line
// exactly once, in order, whole: a writer appends awkward lines and rotates
// the log while a client reads the stream, is cut off at random moments and
// resumes from the last identifier it received.
// WICKER_TORTURE_SEED=<n> repeats a run's choices (timing still varies).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "harness.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Writes lines the way the connection process might at its worst: some
// ending in a carriage return, some in two writes, some longer than 64 KiB,
// with a rotation now and then. `lines` is what a client must receive.
struct Writer {
  const Tree &t;
  std::string dir;
  std::mt19937_64 rng;
  std::vector<std::string> lines;
  int rotations = 0;
  std::atomic<bool> done{false};

  Writer(const Tree &t, std::string dir, uint64_t seed) : t(t), dir(dir), rng(seed) {}

  std::string text() {
    size_t n = rng() % 100 == 0 ? 65536 + rng() % 100000 : rng() % 200;
    std::string s(n, ' ');
    for (auto &c : s) c = char(0x20 + rng() % 95);  // printable, blanks included
    return s;
  }

  void put(const std::string &log, const std::string &s) {
    std::string end = rng() % 5 == 0 ? "\r\n" : "\n";
    if (rng() % 4 == 0) {
      size_t cut = rng() % (s.size() + end.size());
      std::string all = s + end;
      t.append(log, all.substr(0, cut));
      std::this_thread::sleep_for(microseconds(rng() % 2000));
      t.append(log, all.substr(cut));
    } else {
      t.append(log, s + end);
    }
    lines.push_back(s);
  }

  void rotate(std::string &log) {
    std::string next = "log." + std::to_string(++rotations);
    t.write(dir + "/" + next, "");
    put(log, "1700000000 * NEXTLOG " + next);
    t.symlink(next, dir + "/current.new");
    if (::rename(t.path(dir + "/current.new").c_str(), t.path(dir + "/current").c_str()) != 0)
      std::abort();
    log = dir + "/" + next;
  }

  void run(int count) {
    std::string log = dir + "/log.0";
    for (int i = 0; i < count; i++) {
      if (rng() % 150 == 0)
        rotate(log);
      else
        put(log, text());
      if (rng() % 2) std::this_thread::sleep_for(microseconds(rng() % 7000));
    }
    done = true;
  }
};

// An event-stream client as a browser is one: a message counts once its
// empty line has arrived, and the identifier it carries is the one sent back
// on reconnection. Anything off the format is noted in `bad`.
struct Client {
  std::string buf, id, pendingid, bad;
  std::vector<std::string> lines, pending;
  bool head = false;

  void reconnect() {
    buf.clear();
    pending.clear();
    pendingid.clear();
    head = false;
  }

  void feed(const char *p, size_t n) {
    buf.append(p, n);
    if (!head) {
      if (buf.size() < kStreamHead.size()) return;
      if (!buf.starts_with(kStreamHead)) bad = "head: " + buf.substr(0, 80);
      buf.erase(0, kStreamHead.size());
      head = true;
    }
    size_t at = 0;
    for (size_t nl; (nl = buf.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string_view l(buf.data() + at, nl - at);
      if (l.starts_with("data: ")) {
        pending.emplace_back(l.substr(6));
      } else if (l.starts_with("id: ")) {
        pendingid = l.substr(4);
      } else if (l.empty() && !pendingid.empty()) {
        lines.insert(lines.end(), pending.begin(), pending.end());
        id = pendingid;
        pending.clear();
        pendingid.clear();
      } else {
        bad = "line: " + std::string(l.substr(0, 80));
      }
    }
    buf.erase(0, at);
  }
};

uint64_t seed() {
  const char *s = std::getenv("WICKER_TORTURE_SEED");
  return s ? std::strtoull(s, nullptr, 10) : std::random_device{}();
}

// Where the two sequences first differ, for a failure message that does not
// print megabytes.
std::string firstdifference(const std::vector<std::string> &got,
                            const std::vector<std::string> &want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  auto show = [](const std::vector<std::string> &v, size_t i) {
    if (i >= v.size()) return std::string("(none)");
    std::string r = "\"";
    r += v[i].substr(0, 60);
    r += "\" (" + std::to_string(v[i].size()) + " bytes)";
    return r;
  };
  return "received " + std::to_string(got.size()) + " lines, written " +
         std::to_string(want.size()) + "; first difference at line " + std::to_string(i) +
         ": received " + show(got, i) + ", written " + show(want, i);
}

}  // namespace

TEST(Torture, ResumingClientGetsEveryLineExactlyOnce) {
  const uint64_t s = seed();
  SCOPED_TRACE("seed " + std::to_string(s) + " (rerun with WICKER_TORTURE_SEED=" +
               std::to_string(s) + ")");
  Tree t;
  std::string dir = t.net("default", "tok");
  t.write(dir + "/log.0", "");
  t.symlink("log.0", dir + "/current");
  Writer w(t, dir, s);
  w.put(dir + "/log.0", "first");
  // Started once the client holds an identifier: before that a rotation
  // would send the first connection to a later file.
  std::thread writer;
  struct Join {
    std::thread &t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{writer};

  std::mt19937_64 rng(s ^ 0x5eed);
  Client c;
  int connections = 0;
  std::string badexit;  // the first end other than the broken pipe
  auto deadline = steady_clock::now() + 50s;
  auto lastprogress = steady_clock::now();
  bool caughtup = false;  // catching up after the writer's end
  while (steady_clock::now() < deadline && c.bad.empty()) {
    bool finishing = w.done;  // all of w.lines is written
    if (finishing && !caughtup) {
      caughtup = true;
      lastprogress = steady_clock::now();
    }
    if (finishing && c.lines.size() >= w.lines.size()) break;
    if (finishing && steady_clock::now() - lastprogress > 5s) break;

    Proc p;
    std::vector<std::string> extra;
    if (!c.id.empty()) extra.push_back("HTTP_LAST_EVENT_ID=" + c.id);
    start(p, t.root, cgienv("auth=tok", extra));
    connections++;
    c.reconnect();
    // Until the first identifier a cut would make the browser start over at
    // `current`, so the first connection is never cut.
    bool cut = !finishing && !c.id.empty();
    // Cut after a while, or after some bytes, which often falls inside a
    // message.
    auto until = steady_clock::now() + (cut ? milliseconds(rng() % 100) : 500ms);
    size_t budget = cut && rng() % 2 ? rng() % 100000 : SIZE_MAX, taken = 0;
    bool ended = false;
    char buf[65536];
    while (steady_clock::now() < until || (c.id.empty() && steady_clock::now() < deadline)) {
      auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
      pollfd pf = {p.out, POLLIN, 0};
      if (poll(&pf, 1, int(std::max<long>(left, 10))) <= 0) continue;
      ssize_t n = ::read(p.out, buf, sizeof buf);
      if (n <= 0) {
        ended = true;
        break;
      }
      size_t before = c.lines.size();
      c.feed(buf, n);
      if ((taken += n) > budget) break;
      if (c.lines.size() != before) lastprogress = steady_clock::now();
      if (finishing && c.lines.size() >= w.lines.size()) break;
    }
    ASSERT_FALSE(ended) << "the stream ended by itself: " << p.errtext();
    if (!writer.joinable() && !c.id.empty()) writer = std::thread([&] { w.run(3000); });
    if (rng() % 2) {
      p.closeout();
      ASSERT_EQ(p.wait(), 1) << "no exit after the client left";
      std::string err = p.errtext();
      bool brokenpipe = err.ends_with(" write /dev/stdout: broken pipe\n") &&
                        err.find('\n') == err.size() - 1;
      if (!brokenpipe && badexit.empty()) badexit = err;
    } else {
      kill(p.pid, SIGKILL);
      p.wait();
    }
  }
  ASSERT_EQ(c.bad, "");
  EXPECT_EQ(badexit, "") << "a client that left must end the stream with the broken pipe";
  EXPECT_TRUE(c.lines == w.lines) << firstdifference(c.lines, w.lines);
  std::printf("seed %llu: %zu lines, %d rotations, %d connections\n", (unsigned long long)s,
              w.lines.size(), w.rotations, connections);
}
