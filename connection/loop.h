// The process's one loop: a poll over the IRC connection, an inotify
// descriptor watching outq/ and the network directory, and a signal
// descriptor, its timeout the nearest deadline. It never wakes for
// nothing: every wake-up is a line, a command, a signal or a deadline.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log.h"
#include "network.h"
#include "options.h"
#include "outq.h"
#include "session.h"
#include "upstream.h"

class Loop : public Link {
 public:
  // dir and outq are the directories' descriptors, which the loop watches
  // through; warn tells the process's own log.
  Loop(const Settings &s, const Login &login, TlsContext *tls, int dir, int outq, Log &log,
       std::function<void(std::string_view)> warn);
  // Runs until told to stop (0), or until the network directory goes.
  int run();

  void send(std::string_view line) override;
  void log(std::string_view text) override;
  void status(std::string_view note) override;
  void warn(std::string_view text) override;

 private:
  struct Job {  // a command file being sent, kept across connections
    std::string name;
    std::vector<std::string> lines;
    size_t next = 0;
  };
  void connect(Time now);
  void failed(const std::string &why, Time now);
  void received(std::string &in, Time now);
  void pump();
  void watch();
  void events();
  bool signals();
  int timeout(Time now) const;
  [[noreturn]] void gone(const std::string &what);

  const Settings &s_;
  Log &log_;
  std::function<void(std::string_view)> warn_;
  Network net_;
  Session session_;
  Upstream up_;
  Outq outq_;
  irc::Receiver receiver_;
  std::optional<Job> job_;
  int dir_, outqdir_;
  int sigfd_ = -1, inotify_ = -1, dirwatch_ = -1, outqwatch_ = -1, parentwatch_ = -1;
  std::string name_;        // the network directory's name in its parent
  size_t server_ = 0;       // the server tried now, or next
  int level_ = 0, tried_ = 0;  // the backoff's doublings; failures at this level
  bool started_ = false;    // the session runs on this connection
  bool zoned_ = false;      // the local time was noted
  Time retry_ = Time::min();
  std::string in_;
};
