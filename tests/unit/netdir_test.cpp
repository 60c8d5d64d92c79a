/*
 * Checks path handling, the choice of a network directory and the trimming of white space. Clean,
 * Dir, Base, Join and TrimSpace return their results. SelectNetwork leaves its result in the
 * global NetworkDir, so that is cleared before each case to keep an earlier result from passing
 * for a new one.
 */
#include "netdir.h"

#include <gtest/gtest.h>

struct PathCase {
  const char *in, *clean, *dir, *base;
};

TEST(Path, Table) {
  // Dir and Base split the path as given, not its cleaned form: a/b/.. has the base .. and the
  // directory a/b, although the whole cleans to a.
  const PathCase cases[] = {
      {"", ".", ".", "."},
      {".", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"//", "/", "/", "/"},
      {"a", "a", ".", "a"},
      {"a/", "a", "a", "a"},
      {"a//b", "a/b", "a", "b"},
      {"a/./b/", "a/b", "a/b", "b"},
      {"a/../b", "b", ".", "b"},
      {"a/b/..", "a", "a/b", ".."},
      {"..", "..", ".", ".."},
      {"../..", "../..", "..", ".."},
      {"../a/../..", "../..", "..", ".."},
      {"/..", "/", "/", ".."},
      {"/../a", "/a", "/", "a"},
      {"/a/b/../../..", "/", "/", ".."},
      {"x/..", ".", "x", ".."},
      {"...", "...", ".", "..."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
  }
}

TEST(Path, Join) {
  // Empty parts are dropped and the rest is cleaned as one path, so networks and ../x give x. With
  // nothing left the result is empty, not a dot.
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"", "a", "b"}), "a/b");
  EXPECT_EQ(Join({"networks", ""}), "networks");
  EXPECT_EQ(Join({"networks", "../x"}), "x");
  EXPECT_EQ(Join({"networks", "/x//"}), "networks/x");
  EXPECT_EQ(Join({"networks/x", "outq/cgi.5"}), "networks/x/outq/cgi.5");
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
}

TEST(Path, Selection) {
  // After cleaning, the value must name a direct child of networks. x/../y becomes networks/y and
  // is taken; a/b is a level too deep and ../x ends up outside, so both give the default.
  const std::pair<const char *, const char *> cases[] = {
      {"", "networks/default"},        {"default", "networks/default"},
      {"x", "networks/x"},             {"x/", "networks/x"},
      {"/x", "networks/x"},            {"//x//", "networks/x"},
      {"./x", "networks/x"},           {"../networks/x", "networks/x"},
      {"x/../y", "networks/y"},        {"a/b/..", "networks/a"},
      {"...", "networks/..."},         {".", "networks/default"},
      {"/", "networks/default"},       {"x/..", "networks/default"},
      {"..", "networks/default"},      {"a/b", "networks/default"},
      {"../x", "networks/default"},    {"../../x", "networks/default"},
      {" x", "networks/ x"},           {".hidden", "networks/.hidden"},
  };
  for (auto [value, dir] : cases) {
    NetworkDir.clear();
    SelectNetwork(value);
    EXPECT_EQ(NetworkDir, dir) << value;
  }
}

TEST(Trim, Table) {
  // White space is matched as whole UTF-8 characters, and a malformed sequence ends the trim at
  // that side.
  const std::pair<std::string, std::string> cases[] = {
      {"tok\n", "tok"},
      {"tok\r\n", "tok"},
      {" \t\v\f tok \r\n", "tok"},
      {"a b\tc\n", "a b\tc"},
      {" \n \n", ""},
      {"", ""},
      {"\xC2\xA0tok\xC2\xA0", "tok"},          // no-break space
      {"\xA0tok\xA0", "\xA0tok\xA0"},          // a lone byte is no character
      {"\xEF\xBB\xBFtok", "\xEF\xBB\xBFtok"},  // byte-order mark stays
      {"\xE3\x80\x80tok\xE2\x80\xA9", "tok"},  // U+3000, U+2029
      {"\xC2\x85tok\xE1\x9A\x80", "tok"},      // U+0085, U+1680
      {"\xE2\x80\x8Btok", "\xE2\x80\x8Btok"},  // zero-width space is not white space
      {"tok\xE2\x80", "tok\xE2\x80"},          // truncated sequence stops the trim
      {"\xC0\xA0tok", "\xC0\xA0tok"},          // overlong form of a blank
      {" \xFF ", "\xFF"},
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << testing::PrintToString(in);
}
