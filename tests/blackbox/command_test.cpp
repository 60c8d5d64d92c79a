/*
 * Sends command requests to the program and checks the files they leave in a network's outq: their
 * bytes, names, modes and order, and the refusals when none can be made. Most tests set up a Tree,
 * post an encoded body, compare the whole output and then read outq back. Command files are named
 * cgi.<number>, the number taken from the clock or from above the highest one queued, so tests
 * note the time before and after a request and accept a number between. Others run many requests
 * at once, or mount small file systems over outq to provoke failures; those mounts need root.
 */
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kOK = kPlainHead + "OK\n";
const std::string kOutq = "networks/default/outq";


// Names in dir, sorted.
std::set<std::string> names(const std::string &dir) {
  // A set makes comparisons independent of the order in which the directory lists its entries.
  std::set<std::string> s;
  for (auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
  return s;
}

// The same encoded text serves as a POST body and as a GET query, so both routes can be given
// identical values.
std::string body(const std::string &text, const std::string &target,
                 const std::string &auth = "good") {
  return "auth=" + urlencode(auth) + "&type=command&text=" + urlencode(text) +
         "&target=" + urlencode(target);
}

Result post(const Tree &t, const std::string &b) { return run(t.root, postenv(b), b); }

// The one file in outq, or a note that there is not exactly one.
std::string onlyfile(const Tree &t) {
  auto n = names(t.path(kOutq));
  // The note has no line feed at its end, so it can never equal an expected command line, and the
  // failed comparison prints the count.
  if (n.size() != 1) return std::to_string(n.size()) + " files";
  return readfile(t.path(kOutq + "/" + *n.begin()));
}

// The number in "<prefix><n><suffix>" when out has that form with n within
// [lo, hi], else -1.
long numberin(const std::string &out, const std::string &prefix, const std::string &suffix,
              long lo, long hi) {
  // The length test rejects a prefix and suffix that overlap: "abc" starts with "ab" and ends with
  // "bc", but 3 is less than 4. Without it the length given to substr would wrap around.
  if (!out.starts_with(prefix) || !out.ends_with(suffix) ||
      out.size() < prefix.size() + suffix.size())
    return -1;
  std::string n = out.substr(prefix.size(), out.size() - prefix.size() - suffix.size());
  // stol alone would also take leading blanks, a sign, or digits followed by other text.
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return -1;
  long v = std::stol(n);
  return v >= lo && v <= hi ? v : -1;
}

// Whether out is the refusal of a command file cgi.<n> that could not be
// created for reason, n within [lo, hi].
bool createrefusal(const std::string &out, const std::string &reason, long lo, long hi) {
  // The path in the message carries a number from the clock, so the caller passes the seconds
  // noted just before and after the request.
  return numberin(out, kPlainHead + "NO: Cannot create outq file\nopen networks/default/outq/cgi.",
                  ": " + reason + "\n", lo, hi) != -1;
}

// "m" and the number; built by appending, which g++ 12's -Wrestrict takes
// without a false alarm.
std::string numbered(int i) {
  std::string s = "m";
  s += std::to_string(i);
  return s;
}

// Unmounts at the end of the test, before the tree is removed.
struct Mount {
  // Empty until a mount has succeeded, so a test that skips or fails earlier unmounts nothing. A
  // Mount must be declared after its Tree: locals are destroyed in reverse order, and the tree can
  // only be removed once the mount is off it.
  std::string at;
  ~Mount() {
    if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
  }
};

}  // namespace

TEST(Command, FileBytesForEachForm) {
  struct Case {
    std::string text, target, line;
  };
  // The prefixes count only at the very start, in lower case and with their blank. "/quote " is
  // cut off and the rest sent as it is, so "/quote  NICK x" keeps its second blank and "/quote "
  // alone gives an empty line. "/me " wraps the rest in \x01 bytes. The rest is not looked at for
  // a further prefix. The literals are split after "\x01" because the A of ACTION is a hex digit
  // and would join the escape.
  const Case cases[] = {
      {"hello", "#chat", "PRIVMSG #chat :hello\n"},
      {"/quote JOIN #chat", "#chat", "JOIN #chat\n"},
      {"/me waves", "#chat", "PRIVMSG #chat :\x01" "ACTION waves\x01\n"},
      {"/quote ", "#chat", "\n"},
      {"/me ", "#chat", "PRIVMSG #chat :\x01" "ACTION \x01\n"},
      {"/quote", "#chat", "PRIVMSG #chat :/quote\n"},
      {"/me", "#chat", "PRIVMSG #chat :/me\n"},
      {"/QUOTE x", "#chat", "PRIVMSG #chat :/QUOTE x\n"},
      {"/Me x", "#chat", "PRIVMSG #chat :/Me x\n"},
      {" /me x", "#chat", "PRIVMSG #chat : /me x\n"},
      {" /quote x", "#chat", "PRIVMSG #chat : /quote x\n"},
      {"/quote  NICK x", "#chat", " NICK x\n"},
      {"/quote /me x", "#chat", "/me x\n"},
      {"/me /quote x", "#chat", "PRIVMSG #chat :\x01" "ACTION /quote x\x01\n"},
      {"/join #chat", "#chat", "PRIVMSG #chat :/join #chat\n"},
      {"", "#chat", "PRIVMSG #chat :\n"},
      {"hi", "", "PRIVMSG  :hi\n"},
      {"/me x", "", "PRIVMSG  :\x01" "ACTION x\x01\n"},
      {"/quote PING x", "ignored", "PING x\n"},
      {"100% %s %d %n", "#a%b%s", "PRIVMSG #a%b%s :100% %s %d %n\n"},
      {"  spaced  \t", " nick ", "PRIVMSG  nick  :  spaced  \t\n"},
      {"h\xC3\xA9llo \xFF", "#\xC3\xA9", "PRIVMSG #\xC3\xA9 :h\xC3\xA9llo \xFF\n"},
  };
  for (auto &c : cases) {
    Tree t;
    t.net("default", "good");
    Result r = post(t, body(c.text, c.target));
    EXPECT_EQ(r.out, kOK) << c.text;
    EXPECT_EQ(r.err, "") << c.text;
    EXPECT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(onlyfile(t), c.line) << "POST [" << c.text << "] [" << c.target << "]";

    // GET gets a tree of its own, since onlyfile expects exactly one file in outq.
    Tree g;
    g.net("default", "good");
    r = run(g.root, cgienv(body(c.text, c.target)));
    EXPECT_EQ(r.out, kOK) << c.text;
    EXPECT_EQ(onlyfile(g), c.line) << "GET [" << c.text << "] [" << c.target << "]";
  }
  // No text value at all is the empty text.
  Tree t;
  t.net("default", "good");
  EXPECT_EQ(run(t.root, cgienv("auth=good&type=command&target=%23c")).out, kOK);
  EXPECT_EQ(onlyfile(t), "PRIVMSG #c :\n");
}

TEST(Command, NamedAfterUnixSecondsWithModeFromUmask) {
  // The mode is 0666 without the bits of the mask: 0666 with 027 taken out leaves 0640.
  const std::pair<mode_t, mode_t> cases[] = {{022, 0644}, {027, 0640}, {0, 0666}, {077, 0600}};
  for (auto [mask, mode] : cases) {
    Tree t;
    t.net("default", "good");
    long before = std::time(nullptr);
    // The mask is copied into m because a lambda's capture of a structured binding is not accepted
    // everywhere.
    Result r = run(t.root, cgienv(body("hi", "#c")), "", [m = mask] { umask(m); });
    long after = std::time(nullptr);
    EXPECT_EQ(r.out, kOK);
    auto n = names(t.path(kOutq));
    ASSERT_EQ(n.size(), 1u);
    EXPECT_NE(numberin(*n.begin(), "cgi.", "", before, after), -1) << *n.begin();
    struct stat st;
    ASSERT_EQ(stat(t.path(kOutq + "/" + *n.begin()).c_str(), &st), 0);
    // 07777 takes in the set-user-ID, set-group-ID and sticky bits, so these must be clear too.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mask;
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
}

TEST(Command, CreateRefusalLeavesNothing) {
  struct Case {
    const char *what;
    std::function<void(Tree &)> make;
    std::string reason;
  };
  // The first tree has no outq at all; in the second a regular file stands in its place, so a path
  // below it fails with ENOTDIR.
  const Case cases[] = {
      {"no outq", [](Tree &t) { t.net("default", "good", false); },
       "no such file or directory"},
      {"outq a file",
       [](Tree &t) {
         t.net("default", "good", false);
         t.write(kOutq, "");
       },
       "not a directory"},
  };
  for (auto &c : cases) {
    Tree t;
    c.make(t);
    // The whole network directory is compared, so a temporary file left beside outq would show as
    // well.
    auto before = names(t.path("networks/default"));
    long lo = std::time(nullptr);
    Result r = post(t, body("hi", "#c"));
    long hi = std::time(nullptr);
    EXPECT_TRUE(createrefusal(r.out, c.reason, lo, hi)) << c.what << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(names(t.path("networks/default")), before) << c.what;
  }
}

TEST(Command, WrongTokenCreatesNothing) {
  Tree t;
  t.net("default", "good");
  // "good " shows that the token sent is compared untrimmed.
  for (const char *auth : {"bad", "", "good "}) {
    Result r = post(t, body("/quote QUIT", "#c", auth));
    EXPECT_EQ(r.out, kPlainHead + "NO: Invalid authtok\n") << auth;
  }
  EXPECT_TRUE(fs::is_empty(t.path(kOutq)));
}

TEST(Command, LineBreakOrNulIsRefused) {
  const std::string kRefusal = kPlainHead + "NO: Command must be a single line\n";
  Tree t;
  t.net("default", "good");
  // Text and target both end up in the one line written, so either could split it:
  // "%23c%0APRIVMSG+x" decodes to "#c", a line feed and "PRIVMSG x", which would queue a second
  // line. A break at the very end is refused too, not trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"text=a%0Ab", "target=%23c"},     {"text=a%0Db", "target=%23c"},
      {"text=a%00b", "target=%23c"},     {"text=hi%0A", "target=%23c"},
      {"text=%2Fquote+A%0D%0AB", ""},    {"text=hi", "target=%23c%0APRIVMSG+x"},
      {"text=hi", "target=%0D"},         {"text=hi", "target=%23c%00"},
      {"text=%2Fme+x%0A", "target=%23c"},
  };
  for (auto &[text, target] : cases) {
    std::string b = "auth=good&type=command&" + text + "&" + target;
    Result r = post(t, b);
    EXPECT_EQ(r.out, kRefusal) << b;
    EXPECT_EQ(r.status, 0) << b;
    r = run(t.root, cgienv(b));
    EXPECT_EQ(r.out, kRefusal) << "GET " << b;
  }
  EXPECT_TRUE(fs::is_empty(t.path(kOutq)));
}

// A name already taken is never overwritten, and a new command goes above
// every command file in outq, gaps and clock notwithstanding.
TEST(Command, NewCommandGoesAboveEveryQueuedOne) {
  Tree t;
  t.net("default", "good");
  long now = std::time(nullptr);
  // The names run from now-2 to now+12 with now+6 left free. The clock points at a taken name and
  // the gap is the first free one after it, yet the command must go to now+13. The margin keeps
  // the clock from passing that number while the test runs.
  const long gap = now + 6, top = now + 12;
  for (long n = now - 2; n <= top; n++)
    if (n != gap) t.write(kOutq + "/cgi." + std::to_string(n), "old " + std::to_string(n) + "\n");
  // Neither name is "cgi." followed by digits alone. If one were counted, the new number would lie
  // above 99999999999 instead of at top + 1.
  t.write(kOutq + "/cgi.x99999999999", "not a command file\n");
  t.write(kOutq + "/.cgi.99999999999", "not a command file\n");

  Result r = post(t, body("new", "#c"));
  ASSERT_EQ(r.out, kOK);
  for (long n = now - 2; n <= top; n++) {
    if (n == gap) continue;
    EXPECT_EQ(readfile(t.path(kOutq + "/cgi." + std::to_string(n))), "old " + std::to_string(n) + "\n");
  }
  EXPECT_FALSE(fs::exists(t.path(kOutq + "/cgi." + std::to_string(gap))));
  EXPECT_EQ(readfile(t.path(kOutq + "/cgi." + std::to_string(top + 1))), "PRIVMSG #c :new\n");
}

// W and X are queued; the connection process takes W; Y, sent after X, must
// still be taken after X.
TEST(Command, CommandsAreTakenInTheOrderSent) {
  Tree t;
  t.net("default", "good");
  ASSERT_EQ(post(t, body("W", "#c")).out, kOK);
  ASSERT_EQ(post(t, body("X", "#c")).out, kOK);
  // W is found by its content, as its number is not known here. names returns a copy, so removing
  // files does not disturb the loop.
  for (const auto &n : names(t.path(kOutq)))
    if (readfile(t.path(kOutq + "/" + n)) == "PRIVMSG #c :W\n") fs::remove(t.path(kOutq + "/" + n));
  ASSERT_EQ(names(t.path(kOutq)).size(), 1u);  // W was taken
  // If W was n and X n+1, then n is free again and may still be the current second. Y placed there
  // would sort before X, so it has to become n+2.
  ASSERT_EQ(post(t, body("Y", "#c")).out, kOK);

  std::vector<std::pair<long, std::string>> order;
  // substr(4) skips "cgi."; the pairs then sort by number and not by text.
  for (const auto &n : names(t.path(kOutq)))
    order.emplace_back(std::stol(n.substr(4)), readfile(t.path(kOutq + "/" + n)));
  std::sort(order.begin(), order.end());
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].second, "PRIVMSG #c :X\n");
  EXPECT_EQ(order[1].second, "PRIVMSG #c :Y\n");
  // The lower bound allows five seconds between the posts and this check.
  EXPECT_GE(order[0].first, std::time(nullptr) - 5);  // from the clock on
}

// Many processes at once, within a second or two: none loses its command.
TEST(Command, ConcurrentCommandsAllKept) {
  Tree t;
  t.net("default", "good");
  const int n = 200;
  // Sized before the threads start, so each writes only its own element and no lock is needed.
  std::vector<Result> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++)
    threads.emplace_back([&, i] { results[i] = post(t, body(numbered(i), "#c")); });
  for (auto &th : threads) th.join();

  // Compared as sets of contents: a command overwritten by another would be missing from got,
  // whichever names were chosen.
  std::set<std::string> want, got;
  std::vector<std::string> refused;
  for (int i = 0; i < n; i++) {
    if (results[i].out != kOK) refused.push_back(results[i].out);
    want.insert("PRIVMSG #c :" + numbered(i) + "\n");
  }
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, the first with "
                               << (refused.empty() ? "" : refused[0]);
  // No leading zero and nothing after the digits, so a leftover temporary name fails here as well.
  static const std::regex name(R"(cgi\.[1-9][0-9]*)");
  for (auto &f : names(t.path(kOutq))) {
    EXPECT_TRUE(std::regex_match(f, name)) << f;
    got.insert(readfile(t.path(kOutq + "/" + f)));
  }
  // Comparing inside EXPECT_TRUE keeps a failure to a count, where EXPECT_EQ would print both
  // sets.
  EXPECT_TRUE(got == want) << got.size() << " of " << n << " commands are in outq";
}

// The connection process may take a file the moment its name appears: a
// reader woken by each new name in outq must only ever find complete lines.
TEST(Command, FilesAppearOnlyComplete) {
  Tree t;
  t.net("default", "good");
  const std::string outq = t.path(kOutq);
  // 2 MiB of padding makes the write take long enough that a file visible under its name too early
  // is likely to be found short.
  const std::string pad(2 << 20, 'x');
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  // The watch is in place before the first sender starts. IN_CREATE reports a name that was
  // created or linked, IN_MOVED_TO one that was renamed into place.
  ASSERT_GE(inotify_add_watch(in, outq.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  std::atomic<bool> stop{false};
  std::vector<std::string> bad;
  long opened = 0;
  std::thread reader([&] {
    const std::string end = " " + pad + "\n";
    alignas(inotify_event) char buf[65536];
    while (!stop) {
      pollfd p = {in, POLLIN, 0};
      // The timeout of 10 ms lets the loop look at stop again when no event comes.
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(in, buf, sizeof buf);
      for (char *at = buf; n > 0 && at < buf + n;) {
        auto *e = reinterpret_cast<inotify_event *>(at);
        // Records vary in length: the name's len bytes follow the fixed part. The step comes
        // before the continue below, which would otherwise loop on the same record.
        at += sizeof(inotify_event) + e->len;
        std::string name = e->len ? e->name : "";
        // Names other than cgi.* may be incomplete; only the final name promises a whole file.
        if (!name.starts_with("cgi.")) continue;
        std::string s = readfile(outq + "/" + name);
        opened++;
        // "PRIVMSG #c :m" is 13 bytes and the number adds 3, hence 16; the rest is the blank, the
        // padding and the line feed.
        if (!s.starts_with("PRIVMSG #c :m") || s.size() != 16 + end.size() || !s.ends_with(end))
          bad.push_back(name + ": " + std::to_string(s.size()) + " bytes");
      }
    }
  });
  std::vector<std::thread> senders;
  for (int k = 0; k < 4; k++)
    senders.emplace_back([&, k] {
      // The numbers run from 100 to 404, three digits throughout, as the reader's length check
      // needs. The results are not looked at here; a command that failed shows in the count of 20
      // at the end.
      for (int i = 0; i < 5; i++) post(t, body(numbered(k * 100 + i + 100) + " " + pad, "#c"));
    });
  for (auto &s : senders) s.join();
  stop = true;
  // bad and opened are plain variables written by the reader, so they may be read only after this
  // join, and in may be closed only then.
  reader.join();
  close(in);
  EXPECT_EQ(bad, std::vector<std::string>{});
  // The reader can stop with events still unread, so only some openings are required, not all 20.
  EXPECT_GT(opened, 0);
  EXPECT_EQ(names(outq).size(), 20u);  // and no temporary names left over
}

// A file-size limit and a full file system are answered as a failed write,
// with nothing left in outq.
TEST(Command, FileSizeLimitIsWriteRefusal) {
  Tree t;
  t.net("default", "good");
  long lo = std::time(nullptr);
  // The line would be 12 + 100 + 1 = 113 bytes, well past the limit of 10, so the write has to
  // fail partway.
  Result r = run(t.root, cgienv(body(std::string(100, 'x'), "#c")), "", [] {
    rlimit rl = {10, 10};
    setrlimit(RLIMIT_FSIZE, &rl);
  });
  long hi = std::time(nullptr);
  EXPECT_NE(numberin(r.out,
                     kPlainHead + "NO: Cannot write outq file\n"
                                  "write networks/default/outq/cgi.",
                     ": file too large\n", lo, hi),
            -1)
      << r.out;
  // Going past the limit raises SIGXFSZ, which by default ends a process; status 0 shows that the
  // program outlived it and answered.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(t.path(kOutq)));
}

TEST(Command, FullFileSystemIsWriteRefusal) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tiny tmpfs needs root";
  Tree t;
  t.net("default", "good");
  Mount m;
  if (mount("tmpfs", t.path(kOutq).c_str(), "tmpfs", 0, "size=8k,mode=755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
  // Set only now that the mount stands; the skip above must not unmount anything.
  m.at = t.path(kOutq);
  int fd = open(t.path(kOutq + "/fill").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  // Writes until the file system takes no more, so that the command finds no room.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);

  long lo = std::time(nullptr);
  Result r = post(t, body(std::string(100, 'x'), "#c"));
  long hi = std::time(nullptr);
  const std::string path = "networks/default/outq/cgi.";
  const std::string tail = ": no space left on device\n";
  // A full tmpfs may refuse the new file itself or only its bytes, so either refusal is accepted,
  // each with its own path and reason.
  bool written = numberin(r.out, kPlainHead + "NO: Cannot write outq file\nwrite " + path,
                          tail, lo, hi) != -1;
  bool created = numberin(r.out, kPlainHead + "NO: Cannot create outq file\nopen " + path,
                          tail, lo, hi) != -1;
  EXPECT_TRUE(written || created) << r.out;
  EXPECT_EQ(r.status, 0);
  // Only the filler may remain: no command file and no temporary one.
  EXPECT_EQ(names(t.path(kOutq)), std::set<std::string>{"fill"});
}

// A FAT volume has neither unnamed files nor hard links: the command file
// is made under its final name, still one per command and in order.
TEST(Command, FileSystemWithoutLinksStillTakesCommands) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a FAT volume needs root";
  // Without root the test is skipped, but missing tools count as a failure, so the case cannot
  // drop out unnoticed.
  if (access("/usr/bin/fusefat", X_OK) != 0 || access("/usr/sbin/mkfs.vfat", X_OK) != 0)
    FAIL() << "fusefat and mkfs.vfat are missing (scripts/install-deps installs them)";
  Tree t;
  t.net("default", "good");
  std::string image = t.path("fat.img");
  ASSERT_EQ(std::system(("truncate -s 4M " + image + " && mkfs.vfat " + image + " >/dev/null").c_str()), 0);
  Mount m;
  ASSERT_EQ(std::system(("fusefat -o rw+ " + image + " " + t.path(kOutq) + " >/dev/null 2>&1").c_str()), 0);
  m.at = t.path(kOutq);

  // The three go out one after another, often within one second, so their order rests on each
  // number being above the last and not on the clock.
  for (const char *text : {"W", "X", "Y"}) EXPECT_EQ(post(t, body(text, "#c")).out, kOK) << text;
  std::vector<std::pair<long, std::string>> queued;
  for (const auto &n : names(t.path(kOutq))) {
    ASSERT_TRUE(n.starts_with("cgi.")) << n;
    queued.emplace_back(std::stol(n.substr(4)), readfile(t.path(kOutq + "/" + n)));
  }
  std::sort(queued.begin(), queued.end());
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].second, "PRIVMSG #c :W\n");
  EXPECT_EQ(queued[1].second, "PRIVMSG #c :X\n");
  EXPECT_EQ(queued[2].second, "PRIVMSG #c :Y\n");
}

TEST(Command, ReadOnlyFileSystemIsCreateRefusal) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  Tree t;
  t.net("default", "good");
  Mount m;
  // The empty read-only mount covers the tree's own outq, so the directory exists and can be
  // listed but takes no new file.
  if (mount("tmpfs", t.path(kOutq).c_str(), "tmpfs", MS_RDONLY, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
  m.at = t.path(kOutq);
  long lo = std::time(nullptr);
  Result r = post(t, body("hi", "#c"));
  long hi = std::time(nullptr);
  EXPECT_TRUE(createrefusal(r.out, "read-only file system", lo, hi)) << r.out;
  EXPECT_TRUE(fs::is_empty(t.path(kOutq)));
}

// Someone who may write in outq plants the last numbers there: the next one
// would pass INT64_MAX, so the command is refused, whatever the order in
// which the directory lists them, and nothing is added or changed.
TEST(Command, NumberPastTheLargestIsRefused) {
  const std::string last = "cgi.9223372036854775807", before = "cgi.9223372036854775806";
  // The two orders catch a search that depends on which name it meets last; the third has the
  // largest number alone.
  const std::vector<std::string> plantings[] = {{before, last}, {last, before}, {last}};
  bool mounted = false;
  std::set<std::vector<std::string>> orders;  // as the directory listed them
  for (const auto &planted : plantings) {
    Tree t;
    t.net("default", "good");
    // On a tmpfs a directory lists its names in the order they were made.
    Mount m;
    // The mount is optional here: without it the refusal is still checked, on whatever file system
    // holds the tree, and only the check of the listing orders is left out.
    if (geteuid() == 0 && mount("tmpfs", t.path(kOutq).c_str(), "tmpfs", 0, "size=64k") == 0) {
      m.at = t.path(kOutq);
      mounted = true;
    }
    for (const auto &n : planted) t.write(kOutq + "/" + n, "planted\n");
    // The actual listing is recorded to prove that the directory really gave the names in
    // different orders.
    std::vector<std::string> listed;
    for (auto &e : fs::directory_iterator(t.path(kOutq))) listed.push_back(e.path().filename());
    orders.insert(listed);
    auto was = names(t.path(kOutq));

    long lo = std::time(nullptr);
    Result r = post(t, body("hi", "#c"));
    long hi = std::time(nullptr);
    // The reason is the text for EOVERFLOW, while the path still carries a number from the clock,
    // hence lo and hi.
    EXPECT_TRUE(createrefusal(r.out, "value too large for defined data type", lo, hi)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names(t.path(kOutq)), was);
    for (const auto &n : planted) EXPECT_EQ(readfile(t.path(kOutq + "/" + n)), "planted\n");
  }
  if (mounted) {
    // Three distinct listings: the two orders of both names, and the single name.
    EXPECT_EQ(orders.size(), 3u) << "the two orders were not both listed";
  }
  RecordProperty("directory orders", std::to_string(orders.size()));
}

// Commands sent at the same moment all find the same highest number among
// many pending ones: they must not race up through the same names one by
// one. Links are counted by the test build of the program.
TEST(Command, ConcurrentCommandsWithManyPendingTakeFewLinks) {
  Tree t;
  t.net("default", "good");
  // The pending files take now to now+9999, so the clock stays far below the highest number and
  // the new commands belong from now+10000 on.
  const long now = std::time(nullptr), pending = 10000;
  for (long n = now; n < now + pending; n++)
    t.write(kOutq + "/cgi." + std::to_string(n), "pending\n");
  const std::string counted = t.path("links");
  const int n = 50;
  std::vector<Result> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++)
    threads.emplace_back([&, i] {
      std::string b = body(numbered(i), "#c");
      // The variable names the file in which the test build records its links; its length in bytes
      // is taken as their number below.
      std::vector<std::string> env = postenv(b, "", {"WICKER_TEST_LINKS=" + counted});
      results[i] = run(t.root, env, b, {}, testbuild());
    });
  for (auto &th : threads) th.join();

  for (int i = 0; i < n; i++) EXPECT_EQ(results[i].out, kOK) << i << ": " << results[i].err;
  std::set<std::string> got, want;
  for (int i = 0; i < n; i++) want.insert("PRIVMSG #c :" + numbered(i) + "\n");
  for (const auto &f : names(t.path(kOutq))) {
    long number = std::stol(f.substr(4));
    // Pending files are passed over, so a command that slipped in below them would be missing from
    // got.
    if (number < now + pending) continue;
    got.insert(readfile(t.path(kOutq + "/" + f)));
  }
  EXPECT_TRUE(got == want) << got.size() << " of " << n << " commands above the pending ones";
  // 10000 pending and 50 new files make 10050 names; a temporary name left behind would raise the
  // count.
  EXPECT_EQ(names(t.path(kOutq)).size(), size_t(pending + n));
  double links = double(readfile(counted).size()) / n;
  // If all 50 climbed through the same names with one winner at each, that would take 50 + 49 +
  // ... + 1 = 1275 links, or 25.5 a command. The limit of 4 allows 200 in all.
  EXPECT_LE(links, 4.0) << "links a command";
  RecordProperty("links a command", std::to_string(links));
}
