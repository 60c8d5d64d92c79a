#include "split.h"

#include <gtest/gtest.h>

#include <regex>

#include "message.h"

namespace {

// What a server adds before a message it passes on, here and in the cases.
constexpr size_t kPrefix = sizeof(":wanda!~wanda@host.example.org ") - 1;
// The text one piece to #a holds.
constexpr size_t kRoom = irc::kLineMax - kPrefix - sizeof("PRIVMSG #a :") + 1;

std::string textof(const std::string &line) { return line.substr(line.find(" :") + 2); }

std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? " w" : "w") + std::to_string(i);
  return s;
}

TEST(Fit, ShortLinesPassUnchanged) {
  const std::string room(kRoom, 'x');
  for (std::string line : {std::string("PRIVMSG #a :hi"), std::string("JOIN #a"),
                           "PRIVMSG #a :" + room, "MODE #a " + std::string(502, 'z')}) {
    Fit f = fit(line, kPrefix);
    EXPECT_EQ(f.lines, std::vector<std::string>{line}) << line.substr(0, 20);
    EXPECT_EQ(f.note, "") << line.substr(0, 20);
  }
}

// Each piece fits once the server has put the source before it, cuts
// fall between characters and at spaces, and the pieces give back the text.
TEST(Fit, LongMessagesSplitWithinTheLimitLosingNothing) {
  const struct {
    std::string head, text, sep;
  } cases[] = {
      {"PRIVMSG #a :", std::string(1200, 'x'), ""},
      {"NOTICE bob :", words(300), " "},
      {"PRIVMSG #a :", [] {
         std::string s;
         for (int i = 0; i < 80; i++) s += "é€👍";
         return s;
       }(), ""},
      // A line that fits alone but not with the source: it is split too.
      {"PRIVMSG #a :", std::string(irc::kLineMax - 12, 'y'), ""},
  };
  for (const auto &c : cases) {
    Fit f = fit(c.head + c.text, kPrefix);
    EXPECT_TRUE(std::regex_match(
        f.note, std::regex(R"(split a \d+-byte line into \d+: an IRC line holds 512 bytes with its line end)")))
        << f.note;
    ASSERT_GT(f.lines.size(), 1u);
    std::string joined;
    for (const auto &l : f.lines) {
      EXPECT_LE(kPrefix + l.size() + 2, 512u) << l.substr(0, 20);
      EXPECT_EQ(l.substr(0, c.head.size()), c.head);
      std::string t = textof(l);
      // Never inside a character: no piece starts with a continuation byte.
      EXPECT_NE((t[0] & 0xC0), 0x80);
      joined += (joined.empty() ? "" : c.sep) + t;
    }
    EXPECT_EQ(joined, c.text);
  }
  for (const auto &l : fit("NOTICE bob :" + words(300), kPrefix).lines)
    EXPECT_TRUE(std::regex_match(textof(l), std::regex(R"(w\d+( w\d+)*)"))) << l;
}

TEST(Fit, AnActionIsWrappedAgainInEachPiece) {
  Fit f = fit("PRIVMSG #a :\x01" "ACTION " + std::string(900, 'y') + "\x01", kPrefix);
  ASSERT_EQ(f.lines.size(), 2u);
  size_t ys = 0;
  for (const auto &l : f.lines) {
    EXPECT_TRUE(std::regex_match(l, std::regex("PRIVMSG #a :\x01" "ACTION y+\x01"))) << l;
    EXPECT_LE(kPrefix + l.size() + 2, 512u);
    ys += textof(l).size() - 9;
  }
  EXPECT_EQ(ys, 900u);
}

TEST(Fit, WhatCannotBeSplitIsRefusedUnsent) {
  const std::pair<std::string, std::string> cases[] = {
      {"MODE #a " + std::string(600, 'z'), "MODE line: an IRC line holds 512 bytes with its line end"},
      {"PRIVMSG #a" + [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += " z";
         return s;
       }(),
       "PRIVMSG line: an IRC line holds 512 bytes with its line end"},
      {"PRIVMSG " + std::string(600, '#') + " :x", "line: its target leaves no room for text"},
      {"PRIVMSG #a :" + std::string(kMaxPieces * kRoom + 1, 'x'),
       "message: it would take more than 32 lines"},
  };
  for (const auto &[line, why] : cases) {
    Fit f = fit(line, kPrefix);
    EXPECT_TRUE(f.lines.empty()) << why;
    EXPECT_EQ(f.note, "refused a " + std::to_string(line.size() + 2) + "-byte " + why);
  }
  // At the bound it goes whole.
  EXPECT_EQ(fit("PRIVMSG #a :" + std::string(kMaxPieces * kRoom, 'x'), kPrefix).lines.size(),
            kMaxPieces);
}

}  // namespace
