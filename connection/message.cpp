/*
 * Takes an IRC line apart into views of the caller's text, copying nothing, so a Message holds
 * good only while that text lives. parse() eats the line from its front with the two helpers above
 * it.
 */
#include "message.h"

namespace irc {

namespace {
std::string_view word(std::string_view &s) {
  size_t sp = s.find(' ');
  std::string_view w = s.substr(0, sp);
  s.remove_prefix(sp == s.npos ? s.size() : sp);
  return w;
}

void skipspaces(std::string_view &s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
}
}  // namespace

Message parse(std::string_view s) {
  Message m;
  skipspaces(s);
  if (s.starts_with('@')) {
    m.tags = word(s).substr(1);
    skipspaces(s);
  }
  if (s.starts_with(':')) {
    m.source = word(s).substr(1);
    skipspaces(s);
  }
  // Set before word() takes the command off, so that the body covers the command and all the
  // parameters.
  m.body = s;
  m.command = word(s);
  for (skipspaces(s); !s.empty() && m.n < m.param.size(); skipspaces(s)) {
    // A colon or the last free slot ends the splitting: "PRIVMSG #a :hi all" gives "#a" and "hi
    // all".
    if (s.front() == ':' || m.n == m.param.size() - 1) {
      m.param[m.n++] = s.front() == ':' ? s.substr(1) : s;
      break;
    }
    m.param[m.n++] = word(s);
  }
  return m;
}

std::string_view nickof(std::string_view source) {
  size_t i = 0;
  while (i < source.size() && source[i] != '!' && source[i] != '@') i++;
  return source.substr(0, i);
}

bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

bool iscommand(std::string_view w) {
  if (w.empty()) return false;
  bool letters = true, digits = w.size() == 3;
  for (char c : w) {
    letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    digits = digits && c >= '0' && c <= '9';
  }
  return letters || digits;
}

}  // namespace irc
