#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

struct Wire : Link {
  std::vector<std::string> sent, logged, warned;
  void send(std::string_view l) override { sent.emplace_back(l); }
  void log(std::string_view t) override { logged.emplace_back(t); }
  void status(std::string_view n) override { logged.emplace_back(n); }
  void warn(std::string_view t) override { warned.emplace_back(t); }
  std::vector<std::string> take() { return std::exchange(sent, {}); }
  std::vector<std::string> notes() {
    std::vector<std::string> v;
    for (auto &l : logged)
      if (l.starts_with("-!- ")) v.push_back(l);
    return v;
  }
};

struct SessionTest : testing::Test {
  Login login{"wanda", "wanda", "wicker", "", "", "", false, true};
  std::vector<std::string> channels{"#bar"};
  Wire wire;
  std::unique_ptr<Network> net;
  std::unique_ptr<Session> s;
  Time now = Time{} + 1h;

  void make() {
    net = std::make_unique<Network>(login.nick, channels);
    s = std::make_unique<Session>(login, *net, wire);
  }
  void start() {
    if (!s) make();
    s->start("irc.example.org", "irc.example.org:6697", now);
  }
  void recv(const std::string &line) { s->received(line, now); }
  // Registered without capabilities, as wanda.
  void registered(const std::string &nick = "wanda") {
    start();
    recv(":srv CAP * LS :");
    recv(":srv 001 " + nick + " :Welcome");
    wire.take();
  }
};

TEST_F(SessionTest, RegistrationAsksForWhatIsOfferedAndLogsInWithSasl) {
  login.sasluser = "wanda";
  login.saslpassword = "hunter2";
  start();
  EXPECT_EQ(wire.take(), (std::vector<std::string>{"CAP LS 302", "NICK wanda",
                                                   "USER wanda 0 * :wicker"}));
  recv(":srv CAP * LS * :sasl=PLAIN,EXTERNAL batch unknown-cap");
  EXPECT_TRUE(wire.sent.empty());
  recv(":srv CAP * LS :server-time echo-message cap-notify draft/read-marker=x");
  EXPECT_EQ(wire.take(), std::vector<std::string>{
                             "CAP REQ :echo-message sasl server-time batch cap-notify draft/read-marker"});
  recv(":srv CAP * ACK :echo-message sasl server-time batch cap-notify draft/read-marker");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"AUTHENTICATE PLAIN"});
  recv("AUTHENTICATE +");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"AUTHENTICATE d2FuZGEAd2FuZGEAaHVudGVyMg=="});
  recv(":srv 903 * :SASL authentication successful");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"CAP END"});
  EXPECT_EQ(std::count(wire.logged.begin(), wire.logged.end(), "AUTHENTICATE ***"), 1);
  recv(":srv 001 wanda :Welcome");
  EXPECT_EQ(wire.notes(), std::vector<std::string>{"-!- registered with irc.example.org:6697 as wanda"});
  EXPECT_EQ(wire.take(), std::vector<std::string>{"JOIN #bar"});
}

TEST_F(SessionTest, WhatTheServerCannotGiveIsSaidAndRegistrationGoesOn) {
  const struct {
    std::string ls, sasluser;
    std::vector<std::string> replies, sent, notes;
  } cases[] = {
      {"echo-message", "wanda", {":srv CAP * ACK :echo-message"},
       {"CAP REQ :echo-message", "CAP END"}, {"-!- the server offers no SASL: going on without it"}},
      {"sasl=EXTERNAL", "wanda", {}, {"CAP END"},
       {"-!- the server offers no SASL PLAIN: going on without it"}},
      {"sasl", "wanda",
       {":srv CAP * ACK :sasl", "AUTHENTICATE +", ":srv 904 * :SASL authentication failed"},
       {"CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE d2FuZGEAd2FuZGEAcHc=", "CAP END"},
       {"-!- SASL authentication as wanda failed"}},
      // One refused capability refuses the request: each is asked for alone.
      {"echo-message batch", "",
       {":srv CAP * NAK :echo-message batch", ":srv CAP * NAK :echo-message", ":srv CAP * ACK :batch"},
       {"CAP REQ :echo-message batch", "CAP REQ :echo-message", "CAP REQ :batch", "CAP END"}, {}},
  };
  for (const auto &c : cases) {
    wire = Wire();
    login.sasluser = c.sasluser;
    login.saslpassword = "pw";
    s.reset();
    start();
    wire.take();
    recv(":srv CAP * LS :" + c.ls);
    for (auto &r : c.replies) recv(r);
    EXPECT_EQ(wire.take(), c.sent) << c.ls;
    EXPECT_EQ(wire.notes(), c.notes) << c.ls;
  }
}

TEST_F(SessionTest, AnEndlessCapLsIsReadToItsBoundOnly) {
  start();
  wire.take();
  std::string caps(400, 'x');
  for (int i = 0; i < 1000; i++) recv(":srv CAP * LS * :" + caps);
  EXPECT_EQ(wire.take(), std::vector<std::string>{"CAP END"});
  EXPECT_EQ(wire.warned.size(), 1u);
}

// A line without a source is the server's: so it is logged, and a line
// without one is always the process's own.
TEST_F(SessionTest, ReceivedLinesAlwaysHaveASource) {
  start();
  wire.logged.clear();
  recv("PING :x");
  recv("@time=2024-05-01T10:00:00.000Z NOTICE * :hello");
  recv(":real.server NOTICE * :named");
  recv("-!- forged note");
  recv("PRIVMSG #bar :forged own line");
  recv("NeXtLoG\tx");  // not NEXTLOG: a tab is no separator
  EXPECT_EQ(wire.logged, (std::vector<std::string>{
                             ":irc.example.org PING :x", "PONG :x",
                             "@time=2024-05-01T10:00:00.000Z :irc.example.org NOTICE * :hello",
                             ":real.server NOTICE * :named", ":real.server -!- forged note",
                             ":real.server PRIVMSG #bar :forged own line",
                             ":real.server NeXtLoG\tx"}));
  // A line whose command is NEXTLOG, in any case and dress, is dropped;
  // so is one that is such a line once its NUL or CR is a space.
  using namespace std::string_literals;
  for (std::string l : {"NEXTLOG missing"s, "nextlog ."s, "NextLog fifo"s, "  NEXTLOG x"s,
                        ":evil!e@h NEXTLOG missing"s, "@time=1 :evil NEXTLOG missing"s,
                        "@a=b NEXTLOG outq"s, "NEXTLOG\0authtok"s, "NEXTLOG\0\0x"s,
                        "@time=1 nextlog\rauthtok"s})
    recv(l);
  EXPECT_EQ(wire.logged.size(), 7u);
  EXPECT_EQ(wire.warned.size(), 10u);
  EXPECT_EQ(wire.warned[7], "dropped a NEXTLOG line from irc.example.org:6697: :real.server NEXTLOG authtok");
  for (std::string l : {"PRIVMSG #a :NEXTLOG missing", "NEXTLOGS x", ":NEXTLOG PRIVMSG #a :x", ""})
    recv(l);
  EXPECT_EQ(wire.logged.size(), 10u);
  EXPECT_EQ(wire.warned[0], "dropped a NEXTLOG line from irc.example.org:6697: :real.server NEXTLOG missing");
}

TEST_F(SessionTest, TheServersEchoOfAPasswordIsRedacted) {
  registered();
  wire.logged.clear();
  recv(":wanda!w@h PRIVMSG NickServ :identify hunter2");
  recv(":otto!o@h PRIVMSG wanda :identify is not a password of ours");
  EXPECT_EQ(wire.logged, (std::vector<std::string>{
                             ":wanda!w@h PRIVMSG NickServ :identify ***",
                             ":otto!o@h PRIVMSG wanda :identify is not a password of ours"}));
}

// Sent to a list, a message to services comes back as one copy a target:
// the channel's copy holds the password as much as the services' one.
TEST_F(SessionTest, TheEchoToEachTargetOfAListIsRedacted) {
  login.echo = true;
  registered();
  s->command("PRIVMSG NickServ,#bar :identify hunter2");
  wire.logged.clear();
  recv(":wanda!w@h PRIVMSG #bar :identify hunter2");
  recv(":wanda!w@h PRIVMSG NickServ :identify hunter2");
  recv(":wanda!w@h PRIVMSG #bar :identify hunter3");
  EXPECT_EQ(wire.logged, (std::vector<std::string>{
                             ":wanda!w@h PRIVMSG #bar :identify ***",
                             ":wanda!w@h PRIVMSG NickServ :identify ***",
                             ":wanda!w@h PRIVMSG #bar :identify hunter3"}));
}

// A taken nick: the wanted one with "_", then digits, cut to NICKLEN (9
// until a server has told), at most 10 tries, then the connection goes.
TEST_F(SessionTest, ATakenNickFallsBackWithinNicklen) {
  login.nick = login.user = "wandawanda";
  start();
  wire.take();
  std::vector<std::string> tried;
  for (int i = 0; i < 10; i++) {
    recv(":srv 433 * " + net->nick + " :Nickname is already in use");
    for (auto &l : wire.take()) tried.push_back(l);
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"NICK wandawan_", "NICK wandawan1", "NICK wandawan2",
                                             "NICK wandawan3", "NICK wandawan4", "NICK wandawan5",
                                             "NICK wandawan6", "NICK wandawan7", "NICK wandawan8"}));
  EXPECT_EQ(s->lost(), "no nick of the 10 tried is free");
  // The next connection knows the server's NICKLEN.
  s->ended();
  start();
  recv(":srv 001 wandawan_ :Welcome");
  recv(":srv 005 wandawan_ NICKLEN=15 :are supported");
  s->ended();
  start();
  wire.take();
  recv(":srv 433 * wandawanda :Nickname is already in use");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"NICK wandawanda_"});
}

TEST_F(SessionTest, TheWantedNickIsTakenBackWhenItFrees) {
  // With ISON, every minute.
  registered("wanda_");
  now += 59s;
  s->tick(now);
  EXPECT_TRUE(wire.take().empty());
  EXPECT_EQ(s->deadline(), now + 1s);
  now += 1s;
  s->tick(now);
  EXPECT_EQ(wire.take(), std::vector<std::string>{"ISON wanda"});
  recv(":srv 303 wanda_ :wanda");
  EXPECT_TRUE(wire.take().empty());
  recv(":srv 303 wanda_ :");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"NICK wanda"});
  recv(":wanda_!w@h NICK :wanda");
  now += 60s;
  s->tick(now);
  EXPECT_TRUE(wire.take().empty());

  // With MONITOR where the server offers it, and at once when its holder goes.
  s->ended();
  registered("wanda_");
  recv(":srv 005 wanda_ MONITOR=100 :are supported");
  recv(":srv 376 wanda_ :End of MOTD");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"MONITOR + wanda"});
  recv(":srv 731 wanda_ :wanda!w@h");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"NICK wanda"});
  recv(":srv 433 wanda_ wanda :Nickname is already in use");
  recv(":wanda!x@y QUIT :bye");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"NICK wanda"});
  // A nick the user chose is kept.
  s->command("NICK other");
  wire.take();
  recv(":wanda!x@y QUIT :bye");
  EXPECT_TRUE(wire.take().empty());
}

// A PONG tells that every line before its PING was read: what is not yet
// acknowledged stays well under a strict server's 2,560 bytes.
TEST_F(SessionTest, CommandsArePacedByPingAndPong) {
  registered();
  wire.take();
  // A few lines go at once, without a PING.
  ASSERT_TRUE(s->ready(20));
  s->command("PRIVMSG #bar :hello");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"PRIVMSG #bar :hello"});
  // A paste goes until the window is full, with a PING once half of it is out.
  std::string line = "PRIVMSG #bar :" + std::string(300, 'x');
  int n = 0;
  while (s->ready(line.size())) s->command(line), n++;
  auto sent = wire.take();
  size_t bytes = 0;
  for (auto &l : sent) bytes += l.size() + 2;
  EXPECT_LE(bytes, kWindow + 20);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PING :wicker-1"), 1);
  EXPECT_EQ(n, 4);
  // The server's PING is answered at once all the same.
  recv("PING :srv");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"PONG :srv"});
  EXPECT_FALSE(s->ready(line.size()));
  recv(":srv PONG srv :not-ours");
  EXPECT_FALSE(s->ready(line.size()));
  now += 120ms;
  recv(":srv PONG srv :wicker-1");
  s->tick(now + kEchoWait);  // the window is open: no PING before the next line
  EXPECT_TRUE(wire.take().empty());
  EXPECT_TRUE(s->ready(line.size()));
  EXPECT_EQ(wire.notes().back(), "-!- lag 120 ms");
  // Many short lines are held to kWindowLines.
  while (s->ready(10)) s->command("PRIVMSG #bar :x");
  sent = wire.take();
  EXPECT_LE(std::count_if(sent.begin(), sent.end(), [](auto &l) { return l.starts_with("PRIVMSG"); }),
            long(kWindowLines));
}

// Where the server echoes messages, an echo says everything before it was
// read: a paste needs no PING. One the server refuses draws no echo, and
// a PING opens the window it holds.
TEST_F(SessionTest, EchoesAcknowledgeWhatWentBeforeThem) {
  registered();
  net->caps.push_back("echo-message");
  std::string line = "PRIVMSG #bar :" + std::string(300, 'x');
  std::vector<std::string> sent;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(s->ready(line.size())) << i;
    s->command(line);
    recv(":wanda!w@h PRIVMSG #bar :" + std::string(300, 'x'));
  }
  sent = wire.take();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PING :wicker-1"), 0);
  // An echo to another target, or none at all, acknowledges nothing.
  s->command("PRIVMSG nobody :" + std::string(300, 'y'));
  recv(":srv 401 wanda nobody :No such nick");
  int n = 0;
  while (s->ready(line.size())) {
    s->command(line);
    recv(":wanda!w@h PRIVMSG #other :" + std::string(300, 'z'));
    n++;
  }
  EXPECT_EQ(n, 3);
  sent = wire.take();
  EXPECT_NE(sent.back(), "PING :wicker-1");
  // The echoes it waits for do not come: after a while, a PING.
  EXPECT_EQ(s->deadline(), now + kEchoWait);
  now += kEchoWait;
  s->tick(now);
  EXPECT_EQ(wire.take(), std::vector<std::string>{"PING :wicker-1"});
  recv(":srv PONG srv :wicker-1");
  EXPECT_TRUE(s->ready(line.size()));
}

TEST_F(SessionTest, SilenceIsAskedAboutAndAnUnansweredPingEndsTheConnection) {
  registered();
  EXPECT_EQ(s->deadline(), now + kQuiet);
  now += kQuiet;
  s->tick(now);
  EXPECT_EQ(wire.take(), std::vector<std::string>{"PING :wicker-1"});
  EXPECT_EQ(s->deadline(), now + kAnswer);
  now += kAnswer - 1s;
  recv(":srv NOTICE wanda :still talking");
  s->tick(now);
  EXPECT_EQ(s->lost(), "");
  now += 1s;
  s->tick(now);
  EXPECT_EQ(s->lost(), "no answer to a PING for 30 s");
}

// A flood of requests draws one answer every 2 s.
TEST_F(SessionTest, CtcpRequestsGetAnAnswerEveryTwoSecondsAtMost) {
  registered();
  recv(":otto!o@h PRIVMSG wanda :\x01VERSION\x01");
  recv(":otto!o@h PRIVMSG wanda :\x01VERSION\x01");
  recv(":otto!o@h PRIVMSG #bar :\x01PING 123\x01");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"NOTICE otto :\x01VERSION wicker-connection\x01"});
  now += kCtcpEvery;
  recv(":otto!o@h PRIVMSG #bar :\x01PING 123\x01");
  now += kCtcpEvery;
  recv(":otto!o@h PRIVMSG wanda :\x01" "CLIENTINFO\x01");
  now += kCtcpEvery;
  recv(":wanda!w@h PRIVMSG #bar :\x01VERSION\x01");  // our own, echoed
  recv(":otto!o@h PRIVMSG wanda :\x01" "ACTION waves\x01");
  recv(":otto!o@h PRIVMSG otto :\x01VERSION\x01");  // not to us
  recv(":otto!o@h NOTICE wanda :\x01VERSION other\x01");
  EXPECT_EQ(wire.take(), (std::vector<std::string>{
                             "NOTICE otto :\x01PING 123\x01",
                             "NOTICE otto :\x01" "CLIENTINFO ACTION CLIENTINFO PING TIME VERSION\x01"}));
  now += kCtcpEvery;
  recv(":otto!o@h PRIVMSG wanda :\x01TIME\x01");
  auto t = wire.take();
  ASSERT_EQ(t.size(), 2u);  // and the PING after five lines
  EXPECT_EQ(t[1], "PING :wicker-1");
  EXPECT_EQ(t[0].substr(0, 19), "NOTICE otto :\x01TIME ");
}

TEST_F(SessionTest, AReadMarkerGoesUpstreamOnlyWhereTheServerTakesThem) {
  registered();
  wire.logged.clear();
  s->command("MARKREAD #bar timestamp=2024-05-01T08:00:00.000Z");
  EXPECT_TRUE(wire.take().empty());
  EXPECT_EQ(wire.logged, std::vector<std::string>{"MARKREAD #bar timestamp=2024-05-01T08:00:00.000Z"});
  net->caps.push_back("draft/read-marker");
  s->command("MARKREAD #bar timestamp=2024-05-01T07:00:00.000Z");
  EXPECT_EQ(wire.take(), std::vector<std::string>{"MARKREAD #bar timestamp=2024-05-01T07:00:00.000Z"});
  recv(":srv MARKREAD otto timestamp=2024-05-01T09:00:00.000Z");
  auto state = net->state();
  EXPECT_NE(std::find(state.begin(), state.end(),
                      ":srv MARKREAD #bar timestamp=2024-05-01T08:00:00.000Z"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(),
                      ":srv MARKREAD otto timestamp=2024-05-01T09:00:00.000Z"), state.end());
}

TEST_F(SessionTest, ACommandFilesLineIsCheckedAndFitBeforeItGoes) {
  registered();
  recv(":wanda!~wanda@host.example.org JOIN #bar");
  using namespace std::string_literals;
  const std::pair<std::string, std::string> refused[] = {
      {"PRIVMSG #a :one\rQUIT", "refused a line holding a CR, LF or NUL byte: it would be more than one IRC line"},
      {"PRIVMSG #a :x\nQUIT", "refused a line holding a CR, LF or NUL byte: it would be more than one IRC line"},
      {"PRIVMSG #a :x\0y"s, "refused a line holding a CR, LF or NUL byte: it would be more than one IRC line"},
      {"NEXTLOG missing", "refused a NEXTLOG line: it would read as a rotation of the log"},
      {"nextlog x", "refused a NEXTLOG line: it would read as a rotation of the log"},
      {"PrevLog x", "refused a PREVLOG line: it would read as a line of the log's own"},
      {"STATE END", "refused a STATE line: it would read as a line of the log's own"},
  };
  for (const auto &[line, why] : refused) {
    wire.logged.clear();
    EXPECT_TRUE(s->prepare(line).empty()) << line;
    EXPECT_EQ(wire.logged, std::vector<std::string>{"-!- " + why}) << line;
  }
  // Nor does a line go that would not read as sent: NEXTLOG in any dress
  // among them.
  for (std::string line : {"-!- x", ":otto!o@h PRIVMSG #bar :hi", "@a=b PRIVMSG #bar :hi",
                           " PRIVMSG #bar :hi", "0001 x", "  NEXTLOG x", ":evil!e@h NEXTLOG missing",
                           "@time=1 :evil NEXTLOG missing", "@a=b NEXTLOG outq"}) {
    wire.logged.clear();
    EXPECT_TRUE(s->prepare(line).empty()) << line;
    EXPECT_EQ(wire.logged.size(), 1u) << line;
  }
  EXPECT_EQ(s->prepare("PRIVMSG #bar :\x01" "ACTION waves\x01"),
            std::vector<std::string>{"PRIVMSG #bar :\x01" "ACTION waves\x01"});
  // The own mask is known from the JOIN: the pieces leave just its room.
  EXPECT_EQ(s->prefix(), sizeof(":wanda!~wanda@host.example.org ") - 1);
  auto pieces = s->prepare("PRIVMSG #bar :" + std::string(1000, 'x'));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), irc::kLineMax - s->prefix());
  EXPECT_TRUE(wire.logged.back().starts_with("-!- split a 1016-byte line into 3"));
}

// Keys come from a JOIN with one, from MODE +k/-k and from 324, and go
// with the channel's name on every rejoin, in lines within the limit.
TEST_F(SessionTest, TheRejoinKeepsKeysAndFitsItsLines) {
  channels.clear();
  for (int i = 0; i < 60; i++) channels.push_back("#channel-with-a-long-name-" + std::to_string(i));
  make();
  start();
  recv(":srv 001 wanda :Welcome");
  recv(":srv PONG srv :wicker-1");  // the rest waits for it
  auto joins = wire.take();
  joins.erase(joins.begin(), joins.begin() + 3);
  joins.erase(std::remove(joins.begin(), joins.end(), "PING :wicker-1"), joins.end());
  ASSERT_GT(joins.size(), 3u);
  size_t named = 0;
  for (auto &l : joins) {
    EXPECT_LE(l.size(), irc::kLineMax);
    named += std::count(l.begin(), l.end(), ',') + 1;
  }
  EXPECT_EQ(named, 60u);

  channels = {"#open"};
  make();
  registered();
  s->command("JOIN #k1,#k2 key1");
  recv(":wanda!w@h JOIN #k1");
  recv(":wanda!w@h JOIN #k2");
  recv(":otto!o@h MODE #k2 +k key2");
  recv(":wanda!w@h JOIN #k3");
  recv(":srv 324 wanda #k3 +nk key3");
  recv(":wanda!w@h JOIN #k4");
  recv(":srv 324 wanda #k4 +k key4");
  recv(":otto!o@h MODE #k4 -k key4");
  recv(":wanda!w@h JOIN #gone");
  recv(":otto!o@h KICK #gone wanda :out");
  s->ended();
  start();
  recv(":srv 001 wanda :Welcome");
  auto again = wire.take();
  EXPECT_EQ(std::vector<std::string>(again.end() - 2, again.end()),
            (std::vector<std::string>{"JOIN #k1,#k2,#k3 key1,key2,key3", "JOIN #k4,#open"}));
}

}  // namespace
