/*
 * Runs the client's side of IRC over a Link: registration with capabilities and SASL, paced
 * sending, keepalive PINGs and winning back the wanted nick. start() resets the state and
 * registers, received() takes in each line, and tick() does what is due by deadline(). Lines pass
 * through write(), which counts bytes and lines sent; echoes and PONGs raise the acknowledged
 * counts, and room() compares the two. Once lose() has set a reason, received(), tick() and pump()
 * do nothing more until the next start().
 */
#include "session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "redact.h"
#include "split.h"

namespace {

using irc::same;

// What the process asks for where the server offers it, in this order.
constexpr std::string_view kCaps[] = {
    "echo-message", "sasl",           "server-time",   "message-tags",      "multi-prefix",
    "away-notify",  "account-notify", "extended-join", "chghost",           "setname",
    "invite-notify", "userhost-in-names", "batch",     "cap-notify",        "draft/read-marker"};
// An AUTHENTICATE line carries at most this much of its payload.
constexpr size_t kSaslChunk = 400;

// Three bytes become four characters, with = for the missing ones: "Ma" gives "TWE=". The casts
// keep bytes from 0x80 up from being sign-extended into the other bits.
std::string base64(std::string_view in) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    if (i + 2 < in.size()) v |= (unsigned char)in[i + 2];
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += i + 1 < in.size() ? abc[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

// Calls f for each non-empty word, so "a,,b" gives a and b. The words are views into list.
template <class F>
void words(std::string_view list, char sep, F f) {
  while (!list.empty()) {
    size_t i = list.find(sep);
    if (i) f(list.substr(0, i));
    if (i == list.npos) break;
    list.remove_prefix(i + 1);
  }
}

}  // namespace

Session::Session(const Login &login, Network &net, Link &link)
    : login_(login), net_(net), link_(link) {}

// Clears what the last connection left before anything is written, since write() already counts
// and uses now_. PASS has to come before NICK and USER, and CAP LS before them makes the server
// hold the registration open until CAP END.
void Session::start(std::string host, std::string where, Time now) {
  where_ = std::move(where);
  now_ = heard_ = now;
  lost_.clear();
  named_ = false;
  net_.server = std::move(host);
  net_.nick = login_.nick;
  capls_.clear();
  lsdone_ = capend_ = sasl_ = sasltried_ = false;
  capwait_ = 0;
  tries_ = 0;
  regain_ = false;
  isonat_ = Time::max();
  queue_.clear();
  echoes_.clear();
  blocked_ = false;
  sent_ = sentlines_ = acked_ = ackedlines_ = 0;
  pinging_ = false;
  if (!login_.password.empty()) write("PASS " + login_.password);
  write("CAP LS 302");
  write("NICK " + login_.nick);
  write("USER " + login_.user + " 0 * :" + login_.realname);
}

// Lines still queued are dropped here and not carried over to the next connection.
void Session::ended() {
  net_.lost();
  queue_.clear();
  pinging_ = false;
  regain_ = false;
}

// The first reason is kept. An empty lost_ means the connection is up, so why must not be empty.
void Session::lose(std::string why) {
  if (lost_.empty()) lost_ = std::move(why);
}

// Written directly, past the queue and the window.
void Session::quit() {
  if (lost_.empty()) write("QUIT :wicker-connection stopped");
}

// Every line goes out through here, and is logged as it goes.
void Session::write(std::string_view line) {
  // Nothing was outstanding, so the wait for an answer starts with this line.
  if (sentlines_ == ackedlines_) answered_ = now_;
  link_.send(line);
  std::string shown = redact(line);
  link_.log(shown);
  // Two more for the CR LF that ends the line.
  sent_ += line.size() + 2;
  sentlines_++;
  irc::Message m = irc::parse(line);
  // A message to several targets may be echoed once for each, and an echo that names only a
  // channel shows no sign of a password. After "PRIVMSG #a,NickServ :IDENTIFY x" the text is
  // remembered with its redacted form, for logged() to match.
  if (shown != line && m.n == 2 && m[0].find(',') != m[0].npos) {
    if (hidden_.size() == kHiddenTexts) hidden_.pop_front();
    hidden_.emplace_back(m[1], irc::parse(shown)[1]);
  }
  if (!net_.registered) return;
  // Only a message to a single target is expected to come back as one echo. The totals noted with
  // it are what that echo will acknowledge.
  if ((same(m.command, "PRIVMSG") || same(m.command, "NOTICE")) && m.n == 2 &&
      m[0].find(',') == m[0].npos && acked("echo-message"))
    echoes_.push_back({std::string(m[0]), sent_, sentlines_});
  // What the newest expected echo will acknowledge needs no PING. With that echo at 1800 and sent_
  // at 2000, only 200 bytes are uncovered.
  size_t covered = echoes_.empty() ? acked_ : std::max(acked_, echoes_.back().at);
  size_t coveredlines = echoes_.empty() ? ackedlines_ : std::max(ackedlines_, echoes_.back().lines);
  if (!pinging_ && (sent_ - covered > kWindow / 2 || sentlines_ - coveredlines >= kPingLines))
    ping();
}

// An own line as it may be logged: redacted, and the echo of a message
// whose password was hidden hidden the same way, whichever target it names.
std::string Session::logged(std::string_view line, const irc::Message &m) const {
  std::string shown = redact(line);
  if (shown != line || m.n != 2) return shown;
  // The cut is an offset into line, so m must have been parsed from that same line. Here shown
  // still equals line, and the offset fits both.
  for (const auto &[text, hidden] : hidden_)
    if (m[1] == text) return shown.substr(0, size_t(m[1].data() - line.data())) + hidden;
  return shown;
}

// The echo of the oldest message still unanswered, to the same target, says
// the server has read everything up to it. One that errs draws no echo: the
// next one answers less than was read, which is safe, and a PING the rest.
void Session::echoed(const irc::Message &m) {
  if (echoes_.empty() || !net_.same(m[0], echoes_.front().target)) return;
  acked_ = std::max(acked_, echoes_.front().at);
  ackedlines_ = std::max(ackedlines_, echoes_.front().lines);
  answered_ = now_;
  blocked_ = false;  // the window may be open: the next line tells
  echoes_.pop_front();
}

// The window is full: ask for the answer that opens it, unless an echo is
// on its way.
void Session::stalled() {
  blocked_ = true;
  // Where an echo is still expected, blocked_ makes tick() send the PING once kEchoWait has
  // passed.
  if (!pinging_ && (echoes_.empty() || now_ - answered_ >= kEchoWait)) ping();
}

// Goes out at once if nothing is ahead of it and the window has room; otherwise it waits its turn.
void Session::queue(std::string line) {
  queue_.push_back(std::move(line));
  pump();
}

// Before the server has let the process in, nothing is paced: some servers
// answer no PING until then, and the registration is short.
void Session::pump() {
  while (!queue_.empty() && lost_.empty()) {
    if (net_.registered && !room(queue_.front().size())) return stalled();
    blocked_ = false;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    write(line);
  }
}

// With nothing outstanding any line may go, or one longer than the window would wait for ever.
bool Session::room(size_t n) const {
  size_t bytes = sent_ - acked_, lines = sentlines_ - ackedlines_;
  return lines == 0 || (bytes + n + 2 <= kWindow && lines < kWindowLines);
}

// Tells whether a line of n bytes may be written now. Queued lines go first, so it is false while
// there are any. A full window also has an effect here: it marks the session blocked and may send
// a PING.
bool Session::ready(size_t n) {
  if (!lost_.empty() || !net_.registered || !queue_.empty()) return false;
  blocked_ = !room(n);
  if (blocked_) stalled();
  return !blocked_;
}

void Session::ping() {
  // Set before write(), which would otherwise ask for another PING from within this one.
  pinging_ = true;
  pinged_ = now_;
  token_ = "wicker-" + std::to_string(++pings_);
  write("PING :" + token_);
  // Taken after the write, so that the PONG acknowledges the PING line as well: with 500 bytes
  // sent before, "PING :wicker-1" brings the mark to 516.
  pingat_ = sent_;
  pinglines_ = sentlines_;
}

// A server answers in order: its PONG says every line before the PING was read.
void Session::pong(const irc::Message &m) {
  // The token is the last parameter, as a server may put its own name first. An answer with
  // another token is ignored.
  if (!pinging_ || m.n == 0 || m[m.n - 1] != token_) return;
  pinging_ = false;
  answered_ = now_;
  blocked_ = false;
  acked_ = std::max(acked_, pingat_);
  ackedlines_ = std::max(ackedlines_, pinglines_);
  while (!echoes_.empty() && echoes_.front().at <= acked_) echoes_.pop_front();
  long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_ - pinged_).count();
  net_.lag = ms;
  // A negative noted_lag_ means that none was noted yet, and the first value is always logged.
  // Later ones must differ by at least 50 ms and a quarter of the noted lag: after 400 ms, 480 is
  // passed over and 500 is logged.
  long change = noted_lag_ < 0 ? ms + 50 : std::labs(ms - noted_lag_);
  if (change >= 50 && change * 4 >= noted_lag_) {
    noted_lag_ = ms;
    link_.log("-!- lag " + std::to_string(ms) + " ms");
  }
}

void Session::received(std::string_view line, Time now) {
  // Set before anything is looked at, so even an empty line counts as a sign of life.
  now_ = heard_ = now;
  if (!lost_.empty()) return;
  while (line.starts_with(' ')) line.remove_prefix(1);
  if (line.empty()) return;
  // Checked as it will be logged: a NUL or CR is a space there, and
  // "NEXTLOG\0x" is a NEXTLOG line.
  std::string cleaned;
  if (std::memchr(line.data(), '\0', line.size()) || std::memchr(line.data(), '\r', line.size())) {
    cleaned = line;
    for (char &c : cleaned)
      if (c == '\0' || c == '\r') c = ' ';
    line = cleaned;
  }
  irc::Message m = irc::parse(line);
  // Declared out here because line and m go on pointing into it after the block.
  std::string sourced;
  if (m.source.empty()) {
    // A line without a source comes from the server; logged without one,
    // it would read as the process's own.
    std::string_view tags = line.substr(0, line.size() - m.body.size());
    sourced.append(tags);
    if (!tags.empty() && !tags.ends_with(' ')) sourced += ' ';
    sourced.append(":").append(net_.server).append(" ").append(m.body);
    line = sourced;
    // Parsed again, since the old m has no source and points into the old line.
    m = irc::parse(line);
  } else if (!named_) {
    // The first source seen replaces the host name that start() put there.
    net_.server = m.source;
    named_ = true;
  }
  if (same(m.command, "NEXTLOG")) {
    link_.warn("dropped a NEXTLOG line from " + where_ + ": " + std::string(line.substr(0, 200)));
    return;
  }
  // Asked before net_.received() takes the line in, so that it is judged by the nick held until
  // then.
  bool own = net_.isme(m.source);
  net_.received(m, std::time(nullptr));
  link_.log(own ? logged(line, m) : std::string(line));

  std::string_view cmd = m.command;
  bool privmsg = same(cmd, "PRIVMSG");
  if ((privmsg || same(cmd, "NOTICE")) && m.n >= 2) {
    if (own) echoed(m);
    else if (privmsg) ctcp(m);
  } else if (same(cmd, "PING")) {
    // Written directly, so a full window cannot hold the answer back.
    write("PONG :" + std::string(m[m.n ? m.n - 1 : 0]));
  } else if (same(cmd, "PONG")) {
    pong(m);
  } else if (same(cmd, "CAP") && m.n >= 3) {
    cap(m);
  } else if (same(cmd, "AUTHENTICATE") && m[0] == "+" && sasl_) {
    authenticate();
  } else if (cmd == "903" || cmd == "902" || cmd == "904" || cmd == "905" || cmd == "906" ||
             cmd == "907") {
    // Only 903 is a success; the other numerics end the login as failed.
    saslend(cmd == "903");
  } else if (cmd == "001") {
    welcome();
  } else if ((cmd == "432" || cmd == "433" || cmd == "436" || cmd == "437") &&
             !net_.registered) {
    nickrefused();
  } else if ((cmd == "376" || cmd == "422") && regain_ && net_.monitor) {
    // The end of the message of the day, or its absence, comes after the server's settings, so it
    // is known by now whether MONITOR works. It replaces asking with ISON.
    isonat_ = Time::max();
    if (login_.nick.size() <= net_.nicklen) queue("MONITOR + " + login_.nick);
  } else if (cmd == "303" && regain_) {
    // The reply to ISON lists those of the asked nicks that are online, so the wanted one is free
    // when it is missing.
    bool online = false;
    words(m[1], ' ', [&](std::string_view n) { online = online || net_.same(n, login_.nick); });
    if (!online) regain();
  } else if (cmd == "731" && regain_) {
    bool offline = false;
    words(m[1], ',', [&](std::string_view n) {
      offline = offline || net_.same(irc::nickof(n), login_.nick);
    });
    if (offline) regain();
  } else if ((same(cmd, "QUIT") || same(cmd, "NICK")) && regain_ && !own &&
             net_.same(irc::nickof(m.source), login_.nick)) {
    // The holder of the wanted nick left or changed it, so it is tried without waiting for the
    // next answer.
    regain();
  }
  // Checked after every line, whatever gave the nick back, and ends the attempts.
  if (regain_ && net_.same(net_.nick, login_.nick)) {
    regain_ = false;
    isonat_ = Time::max();
  }
  // The line may have opened the window or queued something.
  pump();
}

// The caller has made sure of at least three parameters. capwait_ counts the requests still
// unanswered, and registration goes on once it is down to 0.
void Session::cap(const irc::Message &m) {
  std::string_view sub = m[1], list = m[m.n - 1];
  if (same(sub, "LS")) {
    if (lsdone_ || capend_) return;
    // A list spread over several lines has a * before it on all but the last.
    bool more = m.n >= 4 && m[2] == "*";
    if (capls_.size() + list.size() + 1 > kMaxCapLs) {
      link_.warn("a CAP LS from " + where_ + " passed " + std::to_string(kMaxCapLs >> 10) +
                 " KiB: the rest of it is not read");
      // Treated as the last line, so that registration goes on with what was read.
      more = false;
    } else {
      capls_.append(" ").append(list);
    }
    if (more) return;
    lsdone_ = true;
    bool saslwanted = !login_.sasluser.empty() || login_.external;
    std::string_view mech = login_.external ? "EXTERNAL" : "PLAIN";
    std::vector<std::string> want;
    bool sasl = false;
    words(capls_, ' ', [&](std::string_view offer) {
      std::string_view name = offer.substr(0, offer.find('='));
      if (name == "sasl" && saslwanted) {
        // A 302 server may list its mechanisms: ours must be among them.
        std::string_view mechs = offer.size() > 5 ? offer.substr(5) : "";
        // A server that lists no mechanisms is taken to have ours.
        bool ours = mechs.empty();
        words(mechs, ',', [&](std::string_view x) { ours = ours || same(x, mech); });
        sasl = true;
        if (!ours) {
          link_.log("-!- the server offers no SASL " + std::string(mech) +
                    ": going on without it");
          // Leaves only this offer; sasl stays true, so the note about no SASL at all is not
          // logged as well.
          return;
        }
      }
      if (name == "echo-message" && !login_.echo) return;
      if (name == "sasl" && !saslwanted) return;
      if (std::find(std::begin(kCaps), std::end(kCaps), name) != std::end(kCaps) &&
          std::find(want.begin(), want.end(), name) == want.end())
        want.emplace_back(name);
    });
    if (saslwanted && !sasl) link_.log("-!- the server offers no SASL: going on without it");
    capls_ = std::string();
    // Asked for in the order of kCaps, whatever the server's order.
    std::vector<std::string> ordered;
    for (auto c : kCaps)
      if (std::find(want.begin(), want.end(), c) != want.end()) ordered.emplace_back(c);
    if (ordered.empty()) capsdone();
    else request(ordered);
  } else if (same(sub, "ACK")) {
    if (--capwait_ <= 0) capsdone();
  } else if (same(sub, "NAK")) {
    // One refused capability refuses the whole request: ask for each alone.
    std::vector<std::string> each;
    words(list, ' ', [&](std::string_view c) { each.emplace_back(c); });
    capwait_--;
    // A capability refused on its own is not asked for again. If a request for two is refused,
    // capwait_ goes from 1 to 0 and then to 2 before it is tested below.
    if (each.size() > 1)
      for (auto &c : each) request({c});
    if (capwait_ <= 0) capsdone();
  } else if (same(sub, "NEW")) {
    std::vector<std::string> want;
    words(list, ' ', [&](std::string_view offer) {
      std::string_view name = offer.substr(0, offer.find('='));
      // Neither what is already on nor sasl is asked for here: the login belongs to the
      // registration.
      if (name == "sasl" || (name == "echo-message" && !login_.echo) || acked(name)) return;
      if (std::find(std::begin(kCaps), std::end(kCaps), name) != std::end(kCaps))
        want.emplace_back(name);
    });
    if (!want.empty()) request(want);
  }
}

// Splits the names over as many CAP REQ lines as kLineMax needs, each counted in capwait_ for its
// own answer. The 9 is the length of "CAP REQ :", so a longer line already holds a name.
void Session::request(const std::vector<std::string> &caps) {
  std::string line = "CAP REQ :";
  auto flush = [&]() {
    capwait_++;
    if (net_.registered) queue(line);
    else write(line);
    line = "CAP REQ :";
  };
  for (auto &c : caps) {
    if (line.size() > 9 && line.size() + 1 + c.size() > irc::kLineMax) flush();
    line += (line.size() > 9 ? " " : "") + c;
  }
  flush();
}

bool Session::acked(std::string_view cap) const {
  return std::find(net_.caps.begin(), net_.caps.end(), cap) != net_.caps.end();
}

// Every request answered: log in, or end the capability talk.
void Session::capsdone() {
  // Later requests end here too, where there is nothing left to finish. While a login runs,
  // saslend() sends the CAP END.
  if (net_.registered || capend_ || sasl_) return;
  if ((!login_.sasluser.empty() || login_.external) && acked("sasl") && !sasltried_) {
    // sasltried_ stays set until the next start(), so one connection makes one attempt.
    sasl_ = sasltried_ = true;
    write(login_.external ? "AUTHENTICATE EXTERNAL" : "AUTHENTICATE PLAIN");
    return;
  }
  capend_ = true;
  write("CAP END");
}

void Session::authenticate() {
  // An empty answer: the certificate of the TLS connection says who logs in.
  if (login_.external) return write("AUTHENTICATE +");
  // PLAIN takes two names and the password with a NUL between them; the account serves as both
  // names.
  std::string payload =
      base64(login_.sasluser + '\0' + login_.sasluser + '\0' + login_.saslpassword);
  // 1000 characters go as lines of 400, 400 and 200.
  for (size_t i = 0; i < payload.size(); i += kSaslChunk)
    write("AUTHENTICATE " + payload.substr(i, kSaslChunk));
  // A payload that fills its last chunk is ended by an empty one.
  if (payload.size() % kSaslChunk == 0) write("AUTHENTICATE +");
}

void Session::saslend(bool ok) {
  // A result that comes when no login is running changes nothing.
  if (!sasl_) return;
  sasl_ = false;
  if (!ok)
    link_.log(login_.external ? "-!- SASL authentication with the client certificate failed"
                              : "-!- SASL authentication as " + login_.sasluser + " failed");
  // A failed login does not end the connection: registration goes on without the account.
  capend_ = true;
  write("CAP END");
}

void Session::welcome() {
  // The registration was read; from here on, lines are paced.
  acked_ = sent_;
  ackedlines_ = sentlines_;
  // Set here too, for a server that let us in without any capability talk.
  capend_ = true;
  sasl_ = false;
  link_.status("-!- registered with " + where_ + " as " + net_.nick);
  regain_ = !net_.same(net_.nick, login_.nick);
  if (regain_) isonat_ = now_ + kIsonEvery;
  // Only queued; the pump() at the end of received() sends them as the window allows.
  for (auto &line : net_.rejoin()) queue_.push_back(line);
}

void Session::nickrefused() {
  // The wanted nick counts as the first try, so kNickTries - 1 candidates follow it.
  if (++tries_ >= kNickTries)
    return lose("no nick of the " + std::to_string(kNickTries) + " tried is free");
  net_.nick = candidate(tries_);
  write("NICK " + net_.nick);
}

// The wanted nick with "_", then with digits, cut to the server's NICKLEN.
std::string Session::candidate(int i) const {
  std::string suffix = i == 1 ? "_" : std::to_string(i - 1);
  // For "demo" this gives demo_, demo1, demo2; with a limit of 4, dem_ and dem1. The test keeps
  // the subtraction from wrapping below 0.
  size_t keep = net_.nicklen > suffix.size() ? net_.nicklen - suffix.size() : 0;
  return login_.nick.substr(0, keep) + suffix;
}

void Session::regain() {
  if (login_.nick.size() > net_.nicklen) {
    regain_ = false;  // the server cannot give it
    isonat_ = Time::max();
    return;
  }
  // regain_ stays set until received() sees the nick change, so a refused attempt can be followed
  // by another.
  queue("NICK " + login_.nick);
}

void Session::ctcp(const irc::Message &m) {
  std::string_view text = m[1], target = m[0];
  if (!text.starts_with('\x01') || net_.isme(m.source)) return;
  // Only requests sent to us or to a channel are answered.
  if (!net_.same(target, net_.nick) && !net_.ischannel(target)) return;
  text.remove_prefix(1);
  while (text.ends_with('\x01')) text.remove_suffix(1);
  std::string_view what = text.substr(0, text.find(' '));
  std::string_view arg = what.size() < text.size() ? text.substr(what.size() + 1) : "";
  std::string answer;
  if (what == "VERSION") {
    answer = "VERSION wicker-connection";
  } else if (what == "PING") {
    answer = "PING " + std::string(arg);
  } else if (what == "TIME") {
    std::time_t t = std::time(nullptr);
    std::tm tm;
    char b[64];
    localtime_r(&t, &tm);
    std::strftime(b, sizeof b, "%a, %d %b %Y %H:%M:%S %z", &tm);
    answer = "TIME " + std::string(b);
  } else if (what == "CLIENTINFO") {
    answer = "CLIENTINFO ACTION CLIENTINFO PING TIME VERSION";
  } else {
    return;
  }
  std::string_view who = irc::nickof(m.source);
  // A comma would make the answer go to several targets.
  if (who.empty() || who.find(',') != who.npos) return;
  // A flood of requests draws one answer every kCtcpEvery.
  if (now_ - ctcpat_ < kCtcpEvery) return;
  ctcpat_ = now_;
  std::string line = "NOTICE " + std::string(who) + " :\x01";
  // The server puts our prefix before the line when passing it on, so that counts too, as does the
  // closing byte 1. min() keeps the difference from wrapping when nothing is left.
  size_t room = irc::kLineMax - std::min(irc::kLineMax, prefix() + line.size() + 1);
  if (answer.size() > room) answer.resize(room);
  queue(line + answer + "\x01");
}

// An overdue PONG is looked at first, since it ends the connection. The PINGs for a silent server
// and for a full window are sent only while none is under way.
void Session::tick(Time now) {
  now_ = now;
  if (!lost_.empty()) return;
  if (pinging_ && now - pinged_ >= kAnswer)
    return lose("no answer to a PING for " + std::to_string(kAnswer.count()) + " s");
  if (!pinging_ && now - heard_ >= kQuiet) ping();
  if (blocked_ && !pinging_ && now - answered_ >= kEchoWait) ping();
  if (now >= isonat_) {
    // ISON has to be repeated, while MONITOR is asked for once and then reports by itself.
    isonat_ = regain_ && !net_.monitor ? now + kIsonEvery : Time::max();
    if (regain_) queue(net_.monitor ? "MONITOR + " + login_.nick : "ISON " + login_.nick);
  }
  pump();
}

// The earliest time at which tick() has something to do. It mirrors the conditions there, so a
// timer added to one belongs in the other.
Time Session::deadline() const {
  if (!lost_.empty()) return Time::max();
  Time t = pinging_ ? pinged_ + kAnswer : heard_ + kQuiet;
  if (blocked_ && !pinging_) t = std::min(t, answered_ + kEchoWait);
  return std::min(t, isonat_);
}

// Gives the lines to send for one requested line: several where fit() splits it, none where it is
// refused. It sends nothing itself; the reason for a refusal goes to the log.
std::vector<std::string> Session::prepare(std::string_view line) {
  auto refuse = [&](const std::string &why, bool tell) {
    if (tell) link_.warn(why);
    link_.log("-!- " + why);
    return std::vector<std::string>();
  };
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != line.npos)
    return refuse("refused a line holding a CR, LF or NUL byte: it would be more than one IRC line",
                  true);
  std::string_view first = line.substr(0, line.find(' '));
  if (same(first, "NEXTLOG"))
    return refuse("refused a NEXTLOG line: it would read as a rotation of the log", true);
  if (same(first, "PREVLOG") || same(first, "STATE")) {
    std::string word(first);
    for (char &c : word) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    return refuse("refused a " + word + " line: it would read as a line of the log's own", true);
  }
  if (!irc::iscommand(first))
    return refuse("refused a line that does not begin with an IRC command: logged as sent, "
                  "it would read as a received line or a note", true);
  Fit f = fit(line, prefix());
  if (!f.note.empty()) link_.log("-!- " + f.note);
  return f.lines;
}

// Writes at once without looking at the window, so ready() has to be asked before.
void Session::command(std::string_view line) {
  irc::Message m = irc::parse(line);
  net_.sent(m);
  if (same(m.command, "NICK") && m.n >= 1 && !net_.same(m[0], login_.nick)) {
    regain_ = false;  // the user chose another
    isonat_ = Time::max();
  }
  // Where the server did not take read markers, asking would only get a
  // 421; the log has the marker for every page all the same.
  if (same(m.command, "MARKREAD") && !acked("draft/read-marker")) return link_.log(line);
  write(line);
}

// The length of ":nick!user@host " as others receive it. Until user and host are known, the
// server's limits or fixed values stand in: for the nick demo with no limits known, 1 + 4 + 1 + 11
// + 1 + 63 + 1 = 82.
size_t Session::prefix() const {
  size_t user = net_.user.empty() ? (net_.userlen ? net_.userlen : 10) + 1 : net_.user.size();
  size_t host = net_.host.empty() ? (net_.hostlen ? net_.hostlen : 63) : net_.host.size();
  return 1 + net_.nick.size() + 1 + user + 1 + host + 1;
}
