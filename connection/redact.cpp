#include "redact.h"

#include <initializer_list>

#include "message.h"

namespace {

using irc::same;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipblanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

// The word at the start of s: up to a blank or a CTCP's closing byte 1.
std::string_view firstword(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !blank(s[i]) && s[i] != '\x01') i++;
  return s.substr(0, i);
}

bool oneof(std::string_view w, std::initializer_list<std::string_view> words) {
  for (auto x : words)
    if (same(w, x)) return true;
  return false;
}

// A services nick: NickServ, ChanServ, Q, X or any ...Serv, with or
// without @host.
bool services(std::string_view target) {
  target = target.substr(0, target.find('@'));
  return oneof(target, {"Q", "X"}) ||
         (target.size() >= 4 && same(target.substr(target.size() - 4), "serv"));
}

bool toservices(std::string_view targets) {
  for (size_t start = 0; start <= targets.size();) {
    size_t comma = targets.find(',', start);
    if (comma == targets.npos) comma = targets.size();
    if (services(targets.substr(start, comma - start))) return true;
    start = comma + 1;
  }
  return false;
}

// The end (an offset in text) of a services command at text's start that
// takes a password, skipping blanks, a colon and a CTCP's byte 1; 0 if
// there is none, or nothing follows it.
size_t secretcommand(std::string_view text) {
  std::string_view s = skipblanks(text);
  if (s.starts_with(':')) s = skipblanks(s.substr(1));
  if (s.starts_with('\x01')) s = skipblanks(s.substr(1));
  std::string_view w = firstword(s);
  s.remove_prefix(w.size());
  if (same(w, "SET")) {
    std::string_view rest = skipblanks(s);
    std::string_view p = firstword(rest);
    if (!same(p, "PASSWORD")) return 0;
    s = rest.substr(p.size());
  } else if (!oneof(w, {"IDENTIFY", "ID", "REGISTER", "GHOST", "RECOVER", "REGAIN", "RELEASE",
                        "LOGIN", "AUTH", "AUTHCOOKIE", "CHALLENGEAUTH", "VERIFY", "CONFIRM",
                        "RESETPASS", "SETPASS"})) {
    return 0;
  }
  std::string_view after = skipblanks(s);
  if (after.empty() || after == "\x01") return 0;
  return text.size() - s.size();
}

// The text after a line's first word (its command or target).
std::string_view after(std::string_view s) {
  size_t sp = s.find(' ');
  return sp == s.npos ? std::string_view() : s.substr(sp + 1);
}

}  // namespace

std::string redact(std::string_view line) {
  irc::Message m = irc::parse(line);
  std::string out(line.substr(0, line.size() - m.body.size()));  // tags and source
  std::string_view cmd = m.command;
  if (same(cmd, "PASS") && m.n >= 1) return out + "PASS ***";
  if (same(cmd, "OPER") && m.n >= 2) return out.append("OPER ").append(m[0]) + " ***";
  if (same(cmd, "AUTHENTICATE") && m.n >= 1 &&
      !oneof(m[0], {"PLAIN", "EXTERNAL", "SCRAM-SHA-1", "SCRAM-SHA-256", "SCRAM-SHA-512",
                    "ECDSA-NIST256P-CHALLENGE", "+", "*"}))
    return out + "AUTHENTICATE ***";
  if (oneof(cmd, {"PRIVMSG", "NOTICE", "SQUERY"}) && m.n >= 2 && toservices(m[0])) {
    // The text as it stands in the line, colon or not: a server takes a
    // lone word for the text, and the password after it is still there.
    std::string_view text = after(skipblanks(after(m.body)));
    if (size_t end = secretcommand(text))
      return out.append(m.body.substr(0, m.body.size() - text.size() + end)) + " ***";
  }
  if (oneof(cmd, {"NICKSERV", "NS", "CHANSERV", "CS", "Q", "X"}) || services(cmd)) {
    std::string_view text = after(m.body);
    if (size_t end = secretcommand(text)) {
      std::string_view head = text.substr(0, end);
      head = skipblanks(head);
      if (head.starts_with(':')) head = skipblanks(head.substr(1));
      for (char c : cmd) out += c >= 'a' && c <= 'z' ? char(c - 32) : c;
      return out.append(" ").append(head) + " ***";
    }
  }
  if (oneof(cmd, {"IDENTIFY", "LOGIN"}) && m.n >= 1) {
    for (char c : cmd) out += c >= 'a' && c <= 'z' ? char(c - 32) : c;
    return out + " ***";
  }
  return std::string(line);
}
