// IRC lines: taking one apart, and cutting what a server sends into lines.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace irc {

// What a client may send as one line, less its CR LF.
constexpr size_t kLineMax = 510;
// What a server may send as one line, less its CR LF: 8,191 bytes of tags
// (with their '@' and space) and the 510 of any line. A longer one is no IRC.
constexpr size_t kReceivedMax = 8191 + kLineMax;

struct Message {
  std::string_view tags;     // without the '@'
  std::string_view source;   // without the ':'
  std::string_view command;  // as it came: compare with same()
  std::string_view body;     // the line from the command on
  std::array<std::string_view, 15> param;
  size_t n = 0;
  std::string_view operator[](size_t i) const { return i < n ? param[i] : std::string_view(); }
};

// Never fails: a line without a command has an empty one. Spaces run
// together as servers take them; a fifteenth parameter takes the rest.
Message parse(std::string_view line);

// "nick" of "nick!user@host" (or of "nick@host", or "nick").
std::string_view nickof(std::string_view source);

// ASCII letters compared without case.
bool same(std::string_view a, std::string_view b);

// Whether a line's text may be read as IRC: a command of letters, or of
// three digits.
bool iscommand(std::string_view word);

// Cuts what a server sends into lines less their line ends. A line longer
// than kReceivedMax is dropped whole, and no more than that much of one is
// ever held: a server can fill neither the process's memory nor the log.
class Receiver {
 public:
  // Calls line(text) for each whole line, dropped() for each too long.
  template <class Line, class Dropped>
  void feed(std::string_view data, Line line, Dropped dropped);

 private:
  std::string held_;  // the start of an unfinished line
  bool skipping_ = false;  // in a line too long, until its line feed
};

template <class Line, class Dropped>
void Receiver::feed(std::string_view data, Line line, Dropped dropped) {
  while (!data.empty()) {
    size_t nl = data.find('\n');
    if (skipping_) {
      if (nl == data.npos) return;
      skipping_ = false;
      data.remove_prefix(nl + 1);
      continue;
    }
    std::string_view piece = data.substr(0, nl);
    // One byte more than a line may hold: its CR.
    if (held_.size() + piece.size() > kReceivedMax + 1) {
      dropped();
      held_.clear();
      skipping_ = nl == data.npos;
      if (skipping_) return;
      data.remove_prefix(nl + 1);
      continue;
    }
    if (nl == data.npos) {
      held_.append(piece);
      return;
    }
    data.remove_prefix(nl + 1);
    std::string_view whole = piece;
    if (!held_.empty()) whole = held_.append(piece);
    if (whole.ends_with('\r')) whole.remove_suffix(1);
    if (whole.size() > kReceivedMax) dropped();
    else line(whole);
    held_.clear();
  }
}

}  // namespace irc
