// Holding a line to IRC's limit: a message too long for one line becomes
// several, any other line too long is refused.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The most lines one message may become; more is refused, unsent.
constexpr size_t kMaxPieces = 32;

struct Fit {
  std::vector<std::string> lines;  // none: refused
  std::string note;                // what was done, when the line changed
};

// The line as lines that fit. prefix is how many bytes the server puts
// before a message it passes on (":nick!user@host "): every piece leaves
// room for them. Cuts fall between UTF-8 characters, at a space where there
// is one (the space is dropped, so pieces joined by a space give back the
// text); an action is wrapped again in each piece.
Fit fit(std::string_view line, size_t prefix);
