/*
 * Checks how raw bytes from a server become messages: `irc::Receiver` cuts the stream into lines,
 * and `irc::parse` splits a line into tags, source, command and parameters. The tables pair each
 * input with its whole expected result, malformed and empty lines included.
 */
#include "message.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The `@` and `:` that mark tags, source and last parameter are not part of the results, and
// several blanks separate like one. A line without a command is no error but gives an empty one,
// while a lone `:` at the end still counts as a parameter.
TEST(Message, IsTakenApartAsServersTakeIt) {
  struct Case {
    std::string line, tags, source, command;
    std::vector<std::string> params;
  } cases[] = {
      {"PING :a b", "", "", "PING", {"a b"}},
      {"@time=1;x :n!u@h PRIVMSG #a :hi there", "time=1;x", "n!u@h", "PRIVMSG", {"#a", "hi there"}},
      {"  :srv   001  wanda   :Welcome", "", "srv", "001", {"wanda", "Welcome"}},
      {"MODE #a +kl key 5", "", "", "MODE", {"#a", "+kl", "key", "5"}},
      {"PRIVMSG #a :", "", "", "PRIVMSG", {"#a", ""}},
      {"@a=b", "a=b", "", "", {}},
      {"", "", "", "", {}},
      // The fifteenth parameter takes the rest.
      {"X 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "", "", "X",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15 16"}},
  };
  for (const auto &c : cases) {
    irc::Message m = irc::parse(c.line);
    EXPECT_EQ(m.tags, c.tags) << c.line;
    EXPECT_EQ(m.source, c.source) << c.line;
    EXPECT_EQ(m.command, c.command) << c.line;
    // Stops on a wrong count, since the loop below indexes both lists by `m.n`.
    ASSERT_EQ(m.n, c.params.size()) << c.line;
    for (size_t i = 0; i < m.n; i++) EXPECT_EQ(m[i], c.params[i]) << c.line;
  }
  EXPECT_EQ(irc::nickof("wanda!w@h"), "wanda");
  EXPECT_EQ(irc::nickof("wanda@h"), "wanda");
  EXPECT_EQ(irc::nickof("irc.example.org"), "irc.example.org");
}

TEST(Message, CommandsAreLettersOrThreeDigits) {
  for (const char *w : {"PRIVMSG", "join", "001", "MarkRead"}) EXPECT_TRUE(irc::iscommand(w)) << w;
  for (const char *w : {"", "-!-", "@a", ":x", "01", "0001", "PRIV MSG", "A1"})
    EXPECT_FALSE(irc::iscommand(w)) << w;
}

// A line too long for IRC is dropped whole, and no more than the longest
// line is ever held.
TEST(Receiver, CutsLinesAndDropsTheOverlongWhole) {
  // The limit leaves out the line end: `longest` with CR LF passes even when the CR comes in an
  // earlier piece than the LF. An overlong line spread over several pieces is one drop.
  const std::string longest(irc::kReceivedMax, 'x'), over = longest + "x";
  struct Case {
    std::vector<std::string> pieces, lines;
    int drops;
  } cases[] = {
      {{"PING :a\r\nPRIVMSG #a :", "hi\r\n"}, {"PING :a", "PRIVMSG #a :hi"}, 0},
      {{over + "\r\nPING :b\r\n"}, {"PING :b"}, 1},
      {{over, "more", over, "\r\nPING :c\r\n"}, {"PING :c"}, 1},
      {{longest + "\r\n"}, {longest}, 0},
      {{longest.substr(0, 10), longest.substr(10) + "\r", "\n"}, {longest}, 0},
      {{"no CR\nPING :d\r\n"}, {"no CR", "PING :d"}, 0},
  };
  for (const auto &c : cases) {
    // A receiver keeps the unfinished line between calls, so each case needs its own.
    irc::Receiver r;
    std::vector<std::string> got;
    int drops = 0;
    for (const auto &p : c.pieces)
      r.feed(p, [&](std::string_view l) { got.emplace_back(l); }, [&]() { drops++; });
    EXPECT_EQ(got, c.lines) << c.pieces[0].substr(0, 20);
    EXPECT_EQ(drops, c.drops) << c.pieces[0].substr(0, 20);
  }
}

}  // namespace
