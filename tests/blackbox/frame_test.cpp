#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {


// env with "NAME=value" entries replacing or adding that variable, and a
// bare "NAME" removing it.
std::vector<std::string> edit(std::vector<std::string> env,
                              const std::vector<std::string> &changes) {
  for (auto &c : changes) {
    std::string name = c.substr(0, c.find('='));
    std::erase_if(env, [&](const std::string &e) { return e.starts_with(name + "="); });
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}


// An unnamed scratch file, for a descriptor whose bytes we read afterwards.
int scratch() {
  char tmpl[] = "/tmp/wicker-fd.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp");
  unlink(tmpl);
  return fd;
}

std::string contents(int fd) {
  std::string s;
  char b[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, n);
  return s;
}

// Runs the program with in, out and err as its descriptors 0, 1 and 2;
// -1 leaves that descriptor closed. Returns the exit status, or 128 + the
// signal that ended it.
int runfds(const std::string &dir, const std::vector<std::string> &env, int in, int out,
           int err) {
  std::vector<char *> envp;
  for (auto &s : env) envp.push_back(const_cast<char *>(s.c_str()));
  envp.push_back(nullptr);
  const char *prog = program();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int src[3] = {in, out, err};
    // Out of the way first, so that placing one does not clobber another.
    for (int &fd : src)
      if (fd >= 0) fd = fcntl(fd, F_DUPFD, 10);
    for (int i = 0; i < 3; i++) {
      if (src[i] >= 0)
        dup2(src[i], i);
      else
        close(i);
    }
    for (int fd = 3; fd < 1024; fd++) close(fd);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    char *argv[] = {const_cast<char *>(prog), nullptr};
    execve(prog, argv, envp.data());
    _exit(127);
  }
  int st = 0;
  for (int i = 0; i < 30000 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(1000);
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Every regular file below root with its content.
std::map<std::string, std::string> snapshot(const std::string &root) {
  std::map<std::string, std::string> m;
  for (auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) m[e.path().string()] = readfile(e.path().string());
  return m;
}

std::string stamp(std::time_t t) {
  std::tm tm;
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y/%m/%d %H:%M:%S", &tm);
  return b;
}

const std::string kCommandQuery = "auth=good&type=command&target=%23c&text=hi";

}  // namespace

TEST(Frame, RequestFailuresAreFatalWithNothingOnStdout) {
  struct Case {
    std::vector<std::string> changes;
    std::string msg;
  };
  const Case cases[] = {
      {{"REQUEST_METHOD="}, "cgi: no REQUEST_METHOD in environment"},
      {{"SERVER_PROTOCOL"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"SERVER_PROTOCOL="}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"SERVER_PROTOCOL=HTTP/1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"SERVER_PROTOCOL=HTTP/11"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"SERVER_PROTOCOL=HTTP/1.x"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"SERVER_PROTOCOL=FTP/1.1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"SERVER_PROTOCOL=HTTP/1.1000001"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{"CONTENT_LENGTH=12abc"}, "cgi: bad CONTENT_LENGTH in environment: 12abc"},
      {{"CONTENT_LENGTH=abc"}, "cgi: bad CONTENT_LENGTH in environment: abc"},
      {{"CONTENT_LENGTH=99999999999999999999"},
       "cgi: bad CONTENT_LENGTH in environment: 99999999999999999999"},
      {{"REQUEST_URI=/wicker.cgi?a=\x01"},
       "cgi: failed to parse REQUEST_URI into a URL: /wicker.cgi?a=\\x01"},
      {{"REQUEST_URI=/wicker\x7f.cgi"},
       "cgi: failed to parse REQUEST_URI into a URL: /wicker\\x7f.cgi"},
      // Without REQUEST_URI the request URI is put together from its parts.
      {{"SCRIPT_NAME=/w\x01.cgi", "PATH_INFO=/p", "QUERY_STRING=a=1"},
       "cgi: failed to parse REQUEST_URI into a URL: /w\\x01.cgi/p?a=1"},
      {{"HTTP_HOST=bad host", "REQUEST_URI=/wicker.cgi"},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://bad host/wicker.cgi"},
      {{"HTTP_HOST=example.org:80x", "HTTPS=on", "REQUEST_URI=/wicker.cgi"},
       "cgi: failed to parse host and REQUEST_URI into a URL: "
       "https://example.org:80x/wicker.cgi"},
      {{"HTTP_HOST=bad host", "HTTPS=1", "REQUEST_URI=/w"},
       "cgi: failed to parse host and REQUEST_URI into a URL: https://bad host/w"},
      {{"HTTP_HOST=bad host", "HTTPS=yes", "REQUEST_URI=/w"},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://bad host/w"},
      {{"HTTP_HOST=example.org", "REQUEST_URI=/w?a=\x01"},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://example.org/w?a=\\x01"},
      // A "%" in the path or the host opens an escape of two hex digits.
      {{"REQUEST_URI=/w%zz.cgi"}, "cgi: failed to parse REQUEST_URI into a URL: /w%zz.cgi"},
      {{"REQUEST_URI=/w.cgi%2"}, "cgi: failed to parse REQUEST_URI into a URL: /w.cgi%2"},
      {{"REQUEST_URI=/w.cgi%"}, "cgi: failed to parse REQUEST_URI into a URL: /w.cgi%"},
      {{"REQUEST_URI=/w.cgi%2?a=1"}, "cgi: failed to parse REQUEST_URI into a URL: /w.cgi%2?a=1"},
      {{"SCRIPT_NAME=/w.cgi", "PATH_INFO=/%g0", "QUERY_STRING="},
       "cgi: failed to parse REQUEST_URI into a URL: /w.cgi/%g0"},
      {{"HTTP_HOST=example.org", "REQUEST_URI=/w%zz.cgi"},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://example.org/w%zz.cgi"},
      {{"HTTP_HOST=ex%2.org", "REQUEST_URI=/w.cgi"},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://ex%2.org/w.cgi"},
  };
  Tree t;
  t.net("default", "good");
  for (auto &c : cases) {
    Result r = run(t.root, edit(cgienv(kCommandQuery), c.changes));
    EXPECT_EQ(r.status, 1) << c.msg;
    EXPECT_EQ(r.out, "") << c.msg;
    EXPECT_EQ(fatalmsg(r.err), c.msg);
  }
  EXPECT_TRUE(fs::is_empty(t.path("networks/default/outq")));
}

// Ordinary requests that a too strict frame would refuse.
TEST(Frame, OrdinaryEnvironmentsAreServed) {
  const std::vector<std::string> cases[] = {
      {"SERVER_PROTOCOL=HTTP/1000000.1000000"},
      {"SERVER_PROTOCOL=HTTP/0.9"},
      {"CONTENT_LENGTH="},
      {"CONTENT_LENGTH=0"},
      {"CONTENT_LENGTH=-5"},
      {"REQUEST_URI=/wicker.cgi?" + kCommandQuery + "&bad=%zz"},
      {"REQUEST_URI=/w%69cker.cgi?" + kCommandQuery},
      {"HTTP_HOST=ex%41mple.org", "REQUEST_URI=/w%2F.cgi?" + kCommandQuery},
      {"REQUEST_URI=/cgi-bin/wicker.cgi/extra?" + kCommandQuery},
      {"HTTP_HOST=example.org:8080", "REQUEST_URI=/wicker.cgi?" + kCommandQuery},
      {"HTTP_HOST=127.0.0.1", "HTTPS=on"},
      {"HTTP_HOST=[::1]:443"},
  };
  Tree t;
  t.net("default", "good");
  for (auto &c : cases) {
    Result r = run(t.root, edit(cgienv(kCommandQuery), c));
    EXPECT_EQ(r.out, kPlainHead + "OK\n") << c[0];
    EXPECT_EQ(r.err, "") << c[0];
    EXPECT_EQ(r.status, 0) << c[0];
  }
}

// A client's bytes in a fatal message cannot start a line of their own in
// the server's error log, for any tool that reads it, nor reorder what an
// operator reads: every byte that is not printable ASCII is written as
// \xhh, a tab stays.
TEST(Frame, FatalLineIsOneLineOfAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"x\r\n2026-12-20 09:00:00 forged entry",
       "open networks/x\\x0d\\x0a2026-12-20 09:00:00 forged entry/authtok: no such file or directory"},
      {"x\n", "open networks/x\\x0a/authtok: no such file or directory"},
      {std::string("a\x01\x1f\x7f\tb\x80", 7),
       "open networks/a\\x01\\x1f\\x7f\tb\\x80/authtok: no such file or directory"},
      // Line ends to Python's splitlines, JavaScript and log viewers: NEL,
      // LINE SEPARATOR, PARAGRAPH SEPARATOR.
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d",
       "open networks/a\\xc2\\x85" "b\\xe2\\x80\\xa8" "c\\xe2\\x80\\xa9" "d"
       "/authtok: no such file or directory"},
      // Bidirectional overrides and isolates, which reorder what is shown.
      {"evil\xE2\x80\xAE" "gnp.exe\xE2\x81\xA6" "x\xE2\x81\xA9",
       "open networks/evil\\xe2\\x80\\xae" "gnp.exe\\xe2\\x81\\xa6" "x\\xe2\\x81\\xa9"
       "/authtok: no such file or directory"},
      {"caf\xC3\xA9 \xFF\xFE",
       "open networks/caf\\xc3\\xa9 \\xff\\xfe/authtok: no such file or directory"},
  };
  Tree t;
  t.net("default", "good");
  for (const auto &[network, msg] : cases) {
    Result r = run(t.root, cgienv("network=" + urlencode(network) + "&auth=good"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fatalmsg(r.err), msg);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(), [](unsigned char c) {
      return c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7F);
    })) << r.err;
  }
}

// A fatal message holds at most 1,024 bytes after escaping: a longer one is
// cut at a whole escape and ends in "...".
TEST(Frame, FatalMessageIsCutAtItsLimit) {
  const std::string prefix = "open networks/", suffix = "/authtok: file name too long";
  auto message = [&](const std::string &name) { return prefix + name + suffix; };
  const std::string longest(1024 - 14 - 28, 'a');  // the longest message that is kept whole
  struct Case {
    const char *what;
    std::string network, msg;
  };
  const Case cases[] = {
      {"1,024 bytes", longest, message(longest)},
      {"1,025 bytes", longest + "a", message(longest + "a").substr(0, 1021) + "..."},
      {"an escape across the cut", std::string(1005, 'a') + "\x01",
       prefix + std::string(1005, 'a') + "..."},
      {"an escape just before it", std::string(1003, 'a') + "\x01",
       prefix + std::string(1003, 'a') + "\\x01..."},
      {"escapes only", std::string(3000, '\x01'), prefix + [] {
         std::string e;
         for (int i = 0; i < 251; i++) e += "\\x01";
         return e;
       }() + "..."},
  };
  Tree t;
  t.net("default", "good");
  for (const auto &c : cases) {
    Result r = run(t.root, cgienv("network=" + urlencode(c.network) + "&auth=good"));
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(fatalmsg(r.err), c.msg) << c.what;
    EXPECT_LE(fatalmsg(r.err).size(), 1024u) << c.what;
  }
}

// The stamp is local time by TZ; an empty or unknown zone is UTC.
TEST(Frame, FatalLineStampFollowsTZ) {
  struct Case {
    std::string tz;
    long offset;  // seconds east of UTC
  };
  const Case cases[] = {
      {"TZ=UTC", 0},
      {"TZ=EST5", -5 * 3600},
      {"TZ=<+0530>-5:30", 5 * 3600 + 1800},
      {"TZ=Asia/Tokyo", 9 * 3600},
      {"TZ=", 0},
      {"TZ=Nowhere/Special_Zone", 0},
  };
  Tree t;
  for (auto &c : cases) {
    // A named zone needs the time-zone database.
    if (c.tz == "TZ=Asia/Tokyo" && !fs::exists("/usr/share/zoneinfo/Asia/Tokyo")) continue;
    std::time_t before = std::time(nullptr);
    Result r = run(t.root, {"PATH=/usr/bin:/bin", c.tz});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(fatalmsg(r.err), "cgi: no REQUEST_METHOD in environment") << c.tz;
    std::string got = r.err.substr(0, 19);
    bool match = false;
    for (std::time_t s = before; s <= after; s++) match |= got == stamp(s + c.offset);
    EXPECT_TRUE(match) << c.tz << ": " << got << " vs UTC " << stamp(before);
  }
}

TEST(Frame, RequestUriQueryBeatsQueryString) {
  Tree t;
  t.net("default", "good");
  Result r = run(t.root, cgienv("auth=good&type=command&text=hi",
                                {"REQUEST_URI=/wicker.cgi?auth=bad&type=command&text=hi"}));
  EXPECT_EQ(r.out, kPlainHead + "NO: Invalid authtok\n");
  EXPECT_TRUE(fs::is_empty(t.path("networks/default/outq")));

  // The fragment is no part of the query.
  r = run(t.root, cgienv("auth=bad", {"REQUEST_URI=/wicker.cgi?auth=good&type=command&"
                                      "target=%23c&text=uri#frag"}));
  EXPECT_EQ(r.out, kPlainHead + "OK\n");
  auto e = *fs::directory_iterator(t.path("networks/default/outq"));
  EXPECT_EQ(readfile(e.path()), "PRIVMSG #c :uri\n");
}

// A URL-encoded body comes before the query; without CONTENT_LENGTH there is
// no body and only the query counts.
TEST(Frame, PostBodyBeatsQueryOnlyWithContentLength) {
  const std::string body = "auth=good&type=command&target=%23c&text=body";
  const std::string query = "auth=bad&type=command&target=%23q&text=query";
  Tree t;
  t.net("default", "good");
  std::string outq = t.path("networks/default/outq");

  Result r = run(t.root, postenv(body, query), body);
  EXPECT_EQ(r.out, kPlainHead + "OK\n");
  ASSERT_FALSE(fs::is_empty(outq));
  auto e = *fs::directory_iterator(outq);
  EXPECT_EQ(readfile(e.path()), "PRIVMSG #c :body\n");
  fs::remove(e.path());

  r = run(t.root, edit(postenv(body, query), {"CONTENT_LENGTH"}), body);
  EXPECT_EQ(r.out, kPlainHead + "NO: Invalid authtok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  const std::string goodquery = "auth=good&type=command&target=%23q&text=query";
  r = run(t.root, edit(postenv(body, goodquery), {"CONTENT_LENGTH"}), body);
  EXPECT_EQ(r.out, kPlainHead + "OK\n");
  ASSERT_FALSE(fs::is_empty(outq));
  EXPECT_EQ(readfile((*fs::directory_iterator(outq)).path()), "PRIVMSG #q :query\n");
}

// A reader that has gone away is a write error reported on stderr, never a
// death by SIGPIPE.
TEST(Frame, ClosedPipeOnStdoutEndsWithBrokenPipe) {
  Tree t;
  t.net("default", "good");
  const std::string queries[] = {"auth=bad", kCommandQuery};
  for (auto &q : queries) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    int in = open("/dev/null", O_RDONLY), err = scratch();
    int status = runfds(t.root, cgienv(q), in, p[1], err);
    close(p[1]);
    close(in);
    EXPECT_EQ(status, 1) << q;
    EXPECT_EQ(fatalmsg(contents(err)), "write /dev/stdout: broken pipe") << q;
    close(err);
  }
  // The command was queued all the same.
  auto e = *fs::directory_iterator(t.path("networks/default/outq"));
  EXPECT_EQ(readfile(e.path()), "PRIVMSG #c :hi\n");
}

// Standard descriptors closed at start are taken by /dev/null, so no file
// the program opens (here the command file) becomes its stdout or stderr.
TEST(Frame, ClosedStandardDescriptorsAreNotReused) {
  struct Case {
    const char *name;
    bool in, out, err;
  };
  const Case cases[] = {
      {"stdout closed", true, false, true},
      {"all closed", false, false, false},
      {"stdin closed", false, true, true},
  };
  for (auto &c : cases) {
    Tree t;
    t.net("default", "good");
    int in = open("/dev/null", O_RDONLY), out = scratch(), err = scratch();
    int status = runfds(t.root, cgienv(kCommandQuery), c.in ? in : -1, c.out ? out : -1,
                        c.err ? err : -1);
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(contents(err), "") << c.name;
    EXPECT_EQ(contents(out), c.out ? kPlainHead + "OK\n" : "") << c.name;
    auto e = *fs::directory_iterator(t.path("networks/default/outq"));
    EXPECT_EQ(readfile(e.path()), "PRIVMSG #c :hi\n") << c.name;
    close(in);
    close(out);
    close(err);
  }
}

// With stderr closed a fatal failure writes its line nowhere: no file in the
// tree receives it.
TEST(Frame, ClosedStderrFatalLineGoesNowhere) {
  Tree t;
  t.net("default", "good");
  fs::create_directories(t.path("networks/dir/authtok"));
  const std::map<std::string, std::string> before = snapshot(t.root);
  const std::string queries[] = {"network=nosuch&auth=good", "network=dir&auth=good"};
  for (auto &q : queries) {
    int in = open("/dev/null", O_RDONLY), out = scratch();
    EXPECT_EQ(runfds(t.root, cgienv(q), in, out, -1), 1) << q;
    EXPECT_EQ(contents(out), "") << q;
    close(in);
    close(out);
  }
  EXPECT_EQ(snapshot(t.root), before);
}
