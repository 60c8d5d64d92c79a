/*
 * Checks with tables how text is read as a number and how a resume id is split into a file name
 * and a position.
 */
#include "handler.h"

#include <gtest/gtest.h>

TEST(ParseInt, Table) {
  // Bad text gives 0, just like a real zero, while a number out of range is clamped to the nearer
  // limit. 08 is bad because its leading 0 asks for octal digits.
  const std::pair<const char *, int64_t> cases[] = {
      {"1234", 1234},
      {"0", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"017", 15},
      {"08", 0},
      {"+5", 5},
      {"-5", -5},
      {"-0x10", -16},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"0x", 0},
      {"12a", 0},
      {" 12", 0},
      {"1_000", 0},
      {"1.5", 0},
      {"0b1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"0x8000000000000000", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
      {"0777777777777777777777", INT64_MAX},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ParseInt(in), want) << in;
}

TEST(ParseResume, Table) {
  struct Case {
    const char *id, *filename;
    int64_t pos;
  };
  // Exactly one slash is needed: N and N/1/2 both give an empty name and 0. An empty name before
  // the slash becomes a dot.
  const Case cases[] = {
      {"", "", 0},           {"N", "", 0},          {"N/1/2", "", 0},
      {"N/1234", "N", 1234}, {"N/0x1F", "N", 31},   {"N/017", "N", 15},
      {"N/08", "N", 0},      {"N/+5", "N", 5},      {"N/-5", "N", -5},
      {"N/-0x10", "N", -16}, {"N/", "N", 0},        {"N/12a", "N", 0},
      {"N/ 12", "N", 0},     {"/1234", ".", 1234},  {"../7", "..", 7},
      {"/", ".", 0},         {"N/9223372036854775808", "N", INT64_MAX},
  };
  for (const auto &c : cases) {
    Resume r = ParseResume(c.id);
    EXPECT_EQ(r.filename, c.filename) << c.id;
    EXPECT_EQ(r.pos, c.pos) << c.id;
  }
}
