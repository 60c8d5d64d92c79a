#include "split.h"

#include "message.h"

namespace {

constexpr std::string_view kAction = "\x01" "ACTION ";
// A piece must hold at least this much of the text to be worth sending.
constexpr size_t kMinRoom = 16;

std::string limit() {
  return "an IRC line holds " + std::to_string(irc::kLineMax + 2) + " bytes with its line end";
}

// Where to cut text to keep at most room bytes, and where the next piece
// starts: after the last space in the second half of them, else before the
// last whole UTF-8 character.
size_t cut(std::string_view text, size_t room, size_t &next) {
  size_t space = text.rfind(' ', room);
  if (space != text.npos && space >= room / 2) {
    next = space + 1;
    return space;
  }
  size_t c = room;
  while (c > 0 && (text[c] & 0xC0) == 0x80) c--;
  if (c == 0) c = room;  // no character starts there: no UTF-8 to keep whole
  next = c;
  return c;
}

}  // namespace

Fit fit(std::string_view line, size_t prefix) {
  irc::Message m = irc::parse(line);
  bool message = (irc::same(m.command, "PRIVMSG") || irc::same(m.command, "NOTICE")) &&
                 m.n == 2 && !m[1].empty();
  if (line.size() + (message ? prefix : 0) <= irc::kLineMax) return {{std::string(line)}, ""};
  std::string bytes = std::to_string(line.size() + 2) + "-byte ";
  if (!message) {
    std::string cmd = m.command.empty() ? "empty" : std::string(m.command);
    return {{}, "refused a " + bytes + cmd + " line: " + limit()};
  }
  std::string head = std::string(m.command) + " " + std::string(m[0]) + " :";
  std::string_view text = m[1], open, close;
  if (text.starts_with(kAction)) {
    open = kAction;
    close = "\x01";
    text.remove_prefix(kAction.size());
    while (text.ends_with('\x01')) text.remove_suffix(1);
  }
  size_t used = prefix + head.size() + open.size() + close.size();
  if (used + kMinRoom > irc::kLineMax)
    return {{}, "refused a " + bytes + "line: its target leaves no room for text"};
  size_t room = irc::kLineMax - used;
  Fit f;
  while (!text.empty()) {
    size_t next = text.size(), end = text.size();
    if (text.size() > room) end = cut(text, room, next);
    if (f.lines.size() == kMaxPieces)
      return {{}, "refused a " + bytes + "message: it would take more than " +
                      std::to_string(kMaxPieces) + " lines"};
    f.lines.push_back(head);
    f.lines.back().append(open).append(text.substr(0, end)).append(close);
    text.remove_prefix(next);
  }
  f.note = "split a " + bytes + "line into " + std::to_string(f.lines.size()) + ": " + limit();
  return f;
}
