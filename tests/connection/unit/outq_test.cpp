/*
 * Drives an Outq over a real scratch directory and checks which command files it hands out, in
 * what order, and what it leaves behind. The tests write files first, make the queue on the
 * directory's descriptor, then drain it through the fixture, which marks each file done before it
 * asks for the next. What the queue reports comes back through two callbacks into vectors, so a
 * test can compare lines sent, names left and messages given.
 */
#include "outq.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scratch.h"

namespace {

struct OutqTest : testing::Test {
  Scratch dir;
  std::vector<std::string> notes, warned;
  // The callbacks hold a pointer to the fixture, so the queue must not outlive it; the tests keep
  // it as a local.
  Outq make() {
    return Outq(dir.fd, [this](std::string_view t) { notes.emplace_back(t); },
                [this](std::string_view t) { warned.emplace_back(t); });
  }
  // Every line, taking each file as sent.
  std::vector<std::string> take(Outq &q, std::time_t now = std::time(nullptr)) {
    // The clock is a parameter so that a test can make a file look old without waiting.
    std::vector<std::string> lines;
    Outq::File f;
    while (q.next(f, now)) {
      lines.insert(lines.end(), f.lines.begin(), f.lines.end());
      q.done(f.name);
    }
    return lines;
  }
  std::vector<std::string> names() {
    std::vector<std::string> v;
    // The iterator gives entries in no fixed order, dot files included, so the names are sorted
    // before they are compared.
    for (auto &e : std::filesystem::directory_iterator(dir.path)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(OutqTest, CommandsGoInTheOrderOfTheirNumbers) {
  // 99 before 100, though "100" sorts first as a name.
  for (auto [name, data] : std::initializer_list<std::pair<const char *, const char *>>{
           {"cgi.100", "PRIVMSG #a :third\n"}, {"cgi.99", "PRIVMSG #a :second\n"},
           {"cgi.7", "PRIVMSG #a :first\r\n"}, {".cgi.101", "PRIVMSG #a :unfinished\n"},
           {"notes", "x\n"}, {"cgi.1x", "x\n"}})
    dir.put(name, data);
  // Expected below: the CR goes with the line feed, and names that are not "cgi." and digits alone
  // are neither sent nor removed.
  Outq q = make();
  EXPECT_EQ(take(q), (std::vector<std::string>{"PRIVMSG #a :first", "PRIVMSG #a :second",
                                               "PRIVMSG #a :third"}));
  EXPECT_EQ(names(), (std::vector<std::string>{".cgi.101", "cgi.1x", "notes"}));
}

TEST_F(OutqTest, AFileWithoutItsLineFeedHoldsBackThoseAfterIt) {
  dir.put("cgi.1", "PRIVMSG #a :one\n");
  dir.put("cgi.2", "PRIVMSG #a :tw");
  dir.put("cgi.3", "PRIVMSG #a :three\n");
  Outq q = make();
  EXPECT_EQ(take(q), std::vector<std::string>{"PRIVMSG #a :one"});
  // A positive result means that something is still being waited for, here cgi.2.
  EXPECT_GT(q.recheck(), 0);
  dir.put("cgi.2", "PRIVMSG #a :two\n");
  EXPECT_EQ(take(q), (std::vector<std::string>{"PRIVMSG #a :two", "PRIVMSG #a :three"}));
  // One that never gets it is dropped in the end, and said so.
  dir.put("cgi.4", "PRIVMSG #a :fou");
  dir.put("cgi.5", "PRIVMSG #a :five\n");
  // These two were written after the queue was made, so it is told their names.
  q.add("cgi.4");
  q.add("cgi.5");
  // An hour ahead, cgi.4 has waited too long and no longer blocks cgi.5.
  EXPECT_EQ(take(q, std::time(nullptr) + 3600), std::vector<std::string>{"PRIVMSG #a :five"});
  EXPECT_EQ(warned, std::vector<std::string>{"dropped cgi.4: it never got its line feed"});
}

// What the web server's user can put in outq: each is set aside once,
// with one note, nothing it names is read, and what is around it goes.
TEST_F(OutqTest, AnythingButASmallRegularFileIsSetAside) {
  Scratch elsewhere;
  elsewhere.put("secret", "the SASL password\n");
  dir.put("cgi.1", "PRIVMSG #a :first\n");
  ASSERT_EQ(symlink(elsewhere.at("secret").c_str(), dir.at("cgi.2").c_str()), 0);
  // Opening a FIFO to read normally blocks until a writer comes, so a plain open would hang here.
  ASSERT_EQ(mkfifo(dir.at("cgi.3").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.at("cgi.4").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.at("cgi.5").c_str()), 0);
  // One byte over the limit with its line feed.
  dir.put("cgi.6", std::string(kMaxCommandFile, 'x') + "\n");
  // The text before the y's is 12 bytes, so the file is 12 + (kMaxCommandFile - 14) + 1 =
  // kMaxCommandFile - 1 bytes, and its line one less.
  dir.put("cgi.7", "PRIVMSG #a :" + std::string(kMaxCommandFile - 14, 'y') + "\n");
  dir.put("cgi.8", "PRIVMSG #a :last\n");
  Outq q = make();
  auto lines = take(q);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "PRIVMSG #a :first");
  EXPECT_EQ(lines[1].size(), size_t(kMaxCommandFile - 2));
  EXPECT_EQ(lines[2], "PRIVMSG #a :last");
  EXPECT_EQ(names(), (std::vector<std::string>{".refused.cgi.2", ".refused.cgi.3", ".refused.cgi.4",
                                               ".refused.cgi.5", ".refused.cgi.6"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "-!- set aside outq/cgi.2: a symbolic link",
                       "-!- set aside outq/cgi.3: not a regular file",
                       "-!- set aside outq/cgi.4: not a regular file",
                       "-!- set aside outq/cgi.5: a symbolic link",
                       "-!- set aside outq/cgi.6: it holds more than 64 KiB"}));
  EXPECT_EQ(warned.size(), notes.size());
  // Once aside, they are never looked at again.
  q.rescan();
  EXPECT_TRUE(take(q).empty());
  EXPECT_EQ(notes.size(), 5u);
}

}  // namespace
