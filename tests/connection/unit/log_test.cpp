/*
 * Runs `Log` against a real scratch directory, then reads back the log files, the `current` link
 * and the warnings it gave. The fixture holds the clock: a `Log` from `make` asks for `now`
 * through a callback, so a test moves time by changing that field and need not sleep. A `Log`
 * built as a temporary ends with its statement, which is how restarts are played. The disk tests
 * put `fullwrite` in place of `sys::raw::write`, which the whole process shares, and put the real
 * one back afterwards.
 */
#include "log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "scratch.h"
#include "sys.h"

namespace {

// mktime takes local time, and -1 leaves it to find out whether summer time applies, so the
// expected stamps hold in whatever zone the tests run. Years count from 1900 and months from 0:
// May 2024 is 124 and 4.
std::time_t at(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s, tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct LogTest : testing::Test {
  Scratch dir;
  std::time_t now = at(2024, 5, 1, 23, 59, 58);
  std::vector<std::string> warned;
  Log make(Rotation r = {}) {
    return Log(dir.fd, r, gid_t(-1), [this] { return now; },
               [this](std::string_view t) { warned.emplace_back(t); });
  }
  std::string current() {
    char b[64];
    // readlink adds no NUL and returns the length, so the string is built from `n`; a missing link
    // gives "".
    ssize_t n = readlink(dir.at("current").c_str(), b, sizeof b);
    return n < 0 ? "" : std::string(b, n);
  }
  // Keyed by name, and the numbers are padded with zeros, so walking the map goes from the oldest
  // file to the newest.
  std::map<std::string, std::vector<std::string>> files() {
    std::map<std::string, std::vector<std::string>> m;
    for (auto &e : std::filesystem::directory_iterator(dir.path)) {
      std::string n = e.path().filename();
      if (n.starts_with("log.")) m[n] = dir.texts(n);
    }
    return m;
  }
};

const std::string kZone = "STATE -!- local time is UTC";

TEST_F(LogTest, TheFirstLogAndCurrentComeAtOnce) {
  make();
  EXPECT_EQ(current(), "log.000001");
  EXPECT_EQ(files(), (std::map<std::string, std::vector<std::string>>{{"log.000001", {}}}));
}

TEST_F(LogTest, DailyRotationComesBeforeTheFirstLineOfADay) {
  Log log = make({.daily = true});
  log.write("last of the day");
  // Four seconds after 23:59:58 is 00:00:02 of the next day, so the NEXTLOG line that ends the old
  // file already bears the new day's stamp.
  now += 4;
  log.write("first of the next");
  log.write("second of the next");
  auto f = files();
  EXPECT_EQ(dir.read("log.000001"),
            "2024-05-01 23:59:58 last of the day\n2024-05-02 00:00:02 NEXTLOG log.000002\n");
  ASSERT_EQ(f["log.000002"].size(), 5u);
  EXPECT_EQ(f["log.000002"][0], "PREVLOG log.000001");
  EXPECT_EQ(f["log.000002"][1].substr(0, kZone.size()), kZone);
  EXPECT_EQ(f["log.000002"][2], "STATE END");
  EXPECT_EQ(f["log.000002"][3], "first of the next");
  EXPECT_EQ(current(), "log.000002");
}

TEST_F(LogTest, ARestartGoesOnInCurrentAndRotatesAFileOfAnEarlierDay) {
  make().write("before the restart");
  // The kernel dates the file by the real clock while the log lives in May 2024; with `now` as its
  // time the file counts as one of the same day and "same day" is appended to it.
  timespec times[2] = {{now, 0}, {now, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.at("log.000001").c_str(), times, 0), 0);
  make({.daily = true}).write("same day");
  now += 86400;
  make({.daily = true}).write("a day later");
  auto f = files();
  EXPECT_EQ(f["log.000001"], (std::vector<std::string>{"before the restart", "same day",
                                                         "NEXTLOG log.000002"}));
  EXPECT_EQ(f["log.000002"].back(), "a day later");
}

// The head is no part of what a rotation by size or by lines counts: a
// state bigger than the size must not rotate at every line.
TEST_F(LogTest, SizeAndLineRotationCountWhatFollowsTheHead) {
  // With its 20-byte stamp and its line feed each line takes 53 bytes: one stays under 100, two
  // make 106. Either rotation thus puts two lines in a file, and five lines fill three files as 2,
  // 2 and 1.
  for (Rotation r : {Rotation{.size = 100}, Rotation{.lines = 2}}) {
    Scratch fresh;
    // `make` and `files` work on `dir`, so swapping in a fresh directory lets the second rotation
    // start from log.000001 again.
    std::swap(dir.fd, fresh.fd);
    std::swap(dir.path, fresh.path);
    Log log = make(r);
    log.state = [] { return std::vector<std::string>(20, std::string(100, 's')); };
    for (int i = 0; i < 5; i++) log.write("line " + std::to_string(i) + " of some length to fill it");
    auto f = files();
    ASSERT_EQ(f.size(), 3u) << r.size;
    std::vector<std::string> texts;
    for (auto &[name, lines] : f) {
      for (auto &l : lines)
        if (!l.starts_with("STATE") && !l.starts_with("PREVLOG") && !l.starts_with("NEXTLOG"))
          texts.push_back(l);
      if (name != "log.000003") {
        EXPECT_TRUE(lines.back().starts_with("NEXTLOG log.")) << name;
      }
      if (name != "log.000001") {
        EXPECT_EQ(lines[22], "STATE END") << name;
      }
    }
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[4], "line 4 of some length to fill it");
    std::swap(dir.fd, fresh.fd);
    std::swap(dir.path, fresh.path);
  }
}

// SIGUSR1's rotation: the head comes before the rotation line names it.
TEST_F(LogTest, ANewFileHoldsTheStateAfterItsBackwardLink) {
  Log log = make();
  log.write("hello");
  log.state = [] { return std::vector<std::string>{":srv 001 wanda :Welcome", "-!- lag 5 ms"}; };
  log.rotate();
  auto f = files();
  EXPECT_EQ(f["log.000001"].back(), "NEXTLOG log.000002");
  auto head = f["log.000002"];
  ASSERT_EQ(head.size(), 5u);
  EXPECT_EQ(head[0], "PREVLOG log.000001");
  EXPECT_EQ(head[2], "STATE :srv 001 wanda :Welcome");
  EXPECT_EQ(head[3], "STATE -!- lag 5 ms");
  EXPECT_EQ(head[4], "STATE END");
}

TEST_F(LogTest, CurrentNamingNothingGetsANewFile) {
  ASSERT_EQ(symlink("log.000007", dir.at("current").c_str()), 0);
  // The next number comes from the names present, not from the dangling link: with log.000003
  // there, even as a FIFO, the new file is 4 and not 8.
  ASSERT_EQ(mkfifo(dir.at("log.000003").c_str(), 0600), 0);
  make();
  EXPECT_EQ(current(), "log.000004");
  unlink(dir.at("current").c_str());
  ASSERT_EQ(symlink("../elsewhere", dir.at("current").c_str()), 0);
  EXPECT_EXIT(make(), testing::ExitedWithCode(1), "current names \\.\\./elsewhere: not a file name");
}

// A line is checked as it will be written: after its NUL, CR and LF became
// spaces, its first word (the log's third field) must not be one the log
// keeps for its own lines.
TEST_F(LogTest, OnlyTheRotationWritesTheLogsOwnWords) {
  Log log = make();
  using namespace std::string_literals;
  // The words match in either case. The `s` literals matter: a plain C string would end at the NUL
  // and never test that "NEXTLOG\0authtok" becomes NEXTLOG and a second word.
  for (std::string t : {"NEXTLOG missing"s, "nextlog x"s, "PREVLOG log.000001"s, "State x"s,
                        "STATE"s, "NEXTLOG\0authtok"s, "NEXTLOG\rx"s})
    EXPECT_FALSE(log.write(t)) << t;
  for (std::string t : {"NEXTLOGS x"s, "PRIVMSG #a :NEXTLOG x"s, ":evil NEXTLOG y"s,
                        "-!- NEXTLOG x"s, "a\0b\rc\nd"s})
    EXPECT_TRUE(log.write(t)) << t;
  EXPECT_EQ(dir.texts("log.000001"), (std::vector<std::string>{
                                          "NEXTLOGS x", "PRIVMSG #a :NEXTLOG x", ":evil NEXTLOG y",
                                          "-!- NEXTLOG x", "a b c d"}));
  EXPECT_EQ(warned.size(), 7u);
}

TEST_F(LogTest, FilesAre0640WithTheGroupWhateverTheUmask) {
  // The file exists beforehand with the wrong mode, so the test covers one the log merely opens as
  // well as one that rotation creates.
  ASSERT_EQ(close(open(dir.at("log.000001").c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(chmod(dir.at("log.000001").c_str(), 0644), 0);
  ASSERT_EQ(symlink("log.000001", dir.at("current").c_str()), 0);
  // With no umask to hide bits, a file left at its creation mode would show it. The umask belongs
  // to the process, hence the restoring below.
  mode_t old = umask(0);
  {
    Log log(dir.fd, {}, getegid(), [this] { return now; }, [](std::string_view) {});
    log.rotate();
  }
  umask(old);
  for (const char *n : {"log.000001", "log.000002"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.at(n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << n;
    EXPECT_EQ(st.st_gid, getegid()) << n;
  }
}

TEST_F(LogTest, ALineTornByACrashGetsItsLineFeedBeforeTheNext) {
  dir.put("log.000001", "2024-05-01 10:00:00 a line cut sh");
  ASSERT_EQ(symlink("log.000001", dir.at("current").c_str()), 0);
  make().write("the next line");
  EXPECT_EQ(dir.read("log.000001"),
            "2024-05-01 10:00:00 a line cut sh\n2024-05-01 23:59:58 the next line\n");
}

// The disk fails part way through lines: none is torn, the process says so
// once, and once it can write again the log says what was lost.
int failing = 0;  // writes to fail; each takes a few bytes, then ENOSPC
// Failing calls come in pairs, so `failing` is set to an even number: at 2, the first call leaves
// 1 and really writes up to 7 bytes, the second leaves 0 and returns an error. The log must
// therefore take back bytes already in the file.
ssize_t fullwrite(int fd, const void *b, size_t n) {
  if (failing == 0) return ::write(fd, b, n);
  failing--;
  if (failing % 2) return ::write(fd, b, std::min<size_t>(n, 7));
  errno = failing % 4 ? EIO : ENOSPC;
  return -1;
}

TEST_F(LogTest, AFullDiskTearsNoLineAndTheLogSaysWhatWasLost) {
  Log log = make();
  log.write("before");
  sys::raw::write = fullwrite;
  failing = 4;
  EXPECT_FALSE(log.write("lost one"));
  // The first loss is at 23:59:58, the other two at 23:59:59, which are the bounds the notice
  // gives. The next step reaches midnight, but without `daily` the file stays.
  now++;
  EXPECT_FALSE(log.write("lost two"));
  EXPECT_FALSE(log.write("lost three"));
  failing = 0;
  now++;
  EXPECT_TRUE(log.write("after"));
  sys::raw::write = ::write;
  EXPECT_EQ(dir.read("log.000001"),
            "2024-05-01 23:59:58 before\n"
            "2024-05-02 00:00:00 -!- 3 lines were not logged, from 2024-05-01 23:59:58 to "
            "2024-05-01 23:59:59: no space left on device\n"
            "2024-05-02 00:00:00 after\n");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0], "cannot write to the log log.000001: no space left on device; its lines are lost until it can");
  EXPECT_EQ(warned[1], "the log log.000001 is written again: 3 lines were lost");
}

// A rotation whose head the disk cannot take leaves the old file in use.
TEST_F(LogTest, ARotationTheDiskRefusesLeavesTheOldFile) {
  Log log = make();
  log.write("before");
  sys::raw::write = fullwrite;
  // One pair of failing calls: the new file's head is cut short, then refused. The file must go,
  // `current` must stay, and the old file must get no NEXTLOG.
  failing = 2;
  log.rotate();
  sys::raw::write = ::write;
  log.write("after");
  EXPECT_EQ(current(), "log.000001");
  EXPECT_EQ(files().size(), 1u);
  EXPECT_EQ(dir.texts("log.000001"), (std::vector<std::string>{"before", "after"}));
}

}  // namespace
