// The IRC session over one connection: the registration (CAP LS 302, SASL,
// the nick and its fallbacks), the rejoin, what the server is owed (PONG,
// CTCP answers), taking the wanted nick back, timeouts, and the pace of
// what goes out. It does no I/O: it is given the lines received, the time
// and the commands, and gives the lines to send, the texts to log and the
// time it next needs.
#pragma once
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "network.h"

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// Unacknowledged bytes and lines that may be on their way to the server: a
// server cuts off a client whose unread lines pass its limit (2,560 bytes
// on some), and a PONG tells that every line before its PING was read; so
// does the echo of a message, where the server echoes them. A PING goes out
// once half the bytes, or kPingLines lines, are past what an echo will
// answer, and when the window is full with no answer on its way: none
// expected, or no echo for kEchoWait (a message the server refuses draws
// none).
constexpr size_t kWindow = 1536;
constexpr size_t kWindowLines = 10;
constexpr size_t kPingLines = 5;
constexpr std::chrono::seconds kEchoWait{2};
// Silence before the process asks whether the server is there, and how
// long it waits for the answer to a PING.
constexpr std::chrono::seconds kQuiet{90}, kAnswer{30};
// Nicks tried at one registration; the pause between ISON questions while
// the wanted nick is taken; the least time between two CTCP answers.
constexpr int kNickTries = 10;
constexpr std::chrono::seconds kIsonEvery{60}, kCtcpEvery{2};
// How many messages to a list whose password was hidden are remembered
// until their echoes come.
constexpr size_t kHiddenTexts = 8;
// The most of a server's CAP LS that is read.
constexpr size_t kMaxCapLs = 64 << 10;

struct Login {
  std::string nick, user, realname;
  std::string password;                // PASS; empty: none
  std::string sasluser, saslpassword;  // SASL PLAIN; empty: none
  bool external = false;               // SASL EXTERNAL, with the client certificate
  bool echo = true;                    // ask for echo-message
};

// Where the session's words go.
class Link {
 public:
  virtual ~Link() = default;
  virtual void send(std::string_view line) = 0;   // onto the connection
  virtual void log(std::string_view text) = 0;    // into the network's log
  virtual void status(std::string_view note) = 0; // a note of the connection's state: logged, kept
  virtual void warn(std::string_view text) = 0;   // into the process's own log
};

class Session {
 public:
  Session(const Login &login, Network &net, Link &link);

  // A new connection to host, told as where ("HOST:PORT"): the
  // registration goes out.
  void start(std::string host, std::string where, Time now);
  // A line received, less its line end, NUL and CR already spaces.
  void received(std::string_view line, Time now);
  // Whatever is due by now.
  void tick(Time now);
  // When tick is next due; Time::max() for never.
  Time deadline() const;
  // Why the connection must be dropped; empty while it may go on.
  const std::string &lost() const { return lost_; }
  // The connection is gone.
  void ended();
  // Says goodbye, told to stop.
  void quit();

  // A command file's line as lines to send (none when refused, with a
  // note in the log).
  std::vector<std::string> prepare(std::string_view line);
  // Whether a command line of n bytes may go now. When the window is
  // full, the PING that will open it goes out.
  bool ready(size_t n);
  void command(std::string_view line);

  // How many bytes a server puts before a message of ours that it passes
  // on: the own ":nick!user@host ", or the longest it could be.
  size_t prefix() const;

 private:
  void write(std::string_view line);
  void queue(std::string line);
  void pump();
  bool room(size_t n) const;
  void ping();
  void stalled();
  void echoed(const irc::Message &m);
  std::string logged(std::string_view line, const irc::Message &m) const;
  void pong(const irc::Message &m);
  void cap(const irc::Message &m);
  void request(const std::vector<std::string> &caps);
  void capsdone();
  void authenticate();
  void saslend(bool ok);
  void welcome();
  void nickrefused();
  std::string candidate(int i) const;
  void ctcp(const irc::Message &m);
  void regain();
  bool acked(std::string_view cap) const;
  void lose(std::string why);

  Login login_;
  Network &net_;
  Link &link_;
  std::string where_;
  Time now_{};
  std::string lost_;
  bool named_ = false;      // the server's name is known on this connection
  // Registration.
  std::string capls_;
  bool lsdone_ = false;     // the server's CAP LS is read
  bool capend_ = false;     // CAP END sent, or registered without it
  int capwait_ = 0;         // REQs unanswered
  bool sasl_ = false;       // authenticating
  bool sasltried_ = false;
  int tries_ = 0;
  // The wanted nick while another is held.
  bool regain_ = false;
  Time isonat_ = Time::max();
  // Pace.
  std::deque<std::string> queue_;
  size_t sent_ = 0, sentlines_ = 0, acked_ = 0, ackedlines_ = 0;
  bool pinging_ = false;
  std::string token_;
  size_t pingat_ = 0, pinglines_ = 0;
  struct Echo {  // a message whose echo acknowledges what went before it
    std::string target;
    size_t at, lines;
  };
  std::deque<Echo> echoes_;
  // Texts of messages whose password was hidden, and what was logged for
  // them: the server echoes a message to a list to each target, and the
  // copy to a channel of the list is no services message of its own.
  std::deque<std::pair<std::string, std::string>> hidden_;
  bool blocked_ = false;  // a line waits for the window
  Time answered_{};       // the last acknowledgement, or the start of what is unacknowledged
  Time pinged_{}, heard_{};
  unsigned pings_ = 0;
  long noted_lag_ = -1;
  Time ctcpat_{};
};
