// The URL-encoded form decoder against a plain reading of its rules: pairs
// split at "&" or ";", empty pairs skipped, name and value split at the first
// "=", "+" a blank, "%" and two hex digits a byte, a malformed escape drops
// its pair. A lookup must give the first of these pairs under its name, and
// nothing for a name that no pair has.
#include <cstdint>
#include <string>

#include "form.h"
#include "check.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view s, std::string &out) {
  out.clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

Form reference(std::string_view q) {
  Form f;
  while (!q.empty()) {
    size_t sep = q.find_first_of("&;");
    std::string_view pair = q.substr(0, sep);
    q = sep == q.npos ? std::string_view() : q.substr(sep + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name, value;
    if (!unescape(pair.substr(0, eq), name)) continue;
    if (eq != pair.npos && !unescape(pair.substr(eq + 1), value)) continue;
    f[name].push_back(value);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view q = input(data, size);
  Form want = reference(q);
  std::string v;
  for (const auto &[name, values] : want) {
    check(QueryValue(q, name, v), "a pair's name was not found", q);
    check(v == values.front(), "the value is not the first pair's", q);
  }
  for (std::string name : {"network", "auth", "type", "text", "target", ""})
    if (!want.count(name)) check(!QueryValue(q, name, v), "a name that no pair has was found", q);
  return 0;
}
