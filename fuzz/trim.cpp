// Trimming against a forward UTF-8 reading: exactly the white space
// characters at either end go, a byte that is not valid UTF-8 stops it, and
// no other byte is ever removed.
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "netdir.h"

namespace {

struct Char {
  size_t at, len;
  bool space;
};

bool whitespace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the valid UTF-8 sequence at s[i], by the table of well-formed
// byte sequences; 0 when none starts there.
size_t seqlen(std::string_view s, size_t i, uint32_t &c) {
  auto b = [&](size_t k) { return (unsigned char)s[i + k]; };
  auto in = [&](size_t k, int lo, int hi) { return i + k < s.size() && b(k) >= lo && b(k) <= hi; };
  unsigned char b0 = b(0);
  if (b0 < 0x80) return c = b0, 1;
  if (b0 >= 0xC2 && b0 <= 0xDF && in(1, 0x80, 0xBF)) return c = (b0 & 0x1F) << 6 | (b(1) & 0x3F), 2;
  int lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 >= 0xE0 && b0 <= 0xEF && in(1, lo, hi) && in(2, 0x80, 0xBF))
    return c = (b0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3;
  lo = b0 == 0xF0 ? 0x90 : 0x80;
  hi = b0 == 0xF4 ? 0x8F : 0xBF;
  if (b0 >= 0xF0 && b0 <= 0xF4 && in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
    return c = 0, 4;  // no white space lies beyond the BMP
  return 0;
}

std::vector<Char> chars(std::string_view s) {
  std::vector<Char> v;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    size_t n = seqlen(s, i, c);
    v.push_back({i, n ? n : 1, n > 0 && whitespace(c)});
    i += n ? n : 1;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view s = input(data, size);
  std::vector<Char> v = chars(s);
  size_t first = 0, last = v.size();
  while (first < last && v[first].space) first++;
  while (last > first && v[last - 1].space) last--;
  size_t from = first < v.size() ? v[first].at : s.size();
  size_t to = last > first ? v[last - 1].at + v[last - 1].len : from;

  std::string_view t = TrimSpace(s);
  check(t.empty() || (t.data() >= s.data() && t.data() + t.size() <= s.data() + s.size()),
        "trim gave a text outside its input", s);
  size_t at = t.empty() ? from : size_t(t.data() - s.data());
  check(at == from && t.size() == to - from, "trimmed other bytes than the white space at the ends",
        s);
  return 0;
}
