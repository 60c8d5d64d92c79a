#include "handler.h"

#include <cstdlib>

#include "command.h"
#include "form.h"
#include "netdir.h"
#include "tail.h"

namespace {

int digitvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

int64_t ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s)
    if (digitvalue(c) >= base) return 0;
  // Magnitude up to 2^63, which only a negative number may reach.
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t n = 0;
  for (char c : s) {
    unsigned d = digitvalue(c);
    if (n > (limit - d) / base) return neg ? INT64_MIN : INT64_MAX;
    n = n * base + d;
  }
  return neg ? int64_t(0 - n) : int64_t(n);
}

Resume ParseResume(std::string_view id) {
  size_t slash = id.find('/');
  if (slash == std::string_view::npos || id.find('/', slash + 1) != std::string_view::npos)
    return {};
  return {Base(id.substr(0, slash)), ParseInt(id.substr(slash + 1))};
}

void Handler::ServeHTTP(Response &w, Request &r) {
  // Every value is taken first and the body then let go, so that the copies
  // made of a long value never sit beside the body it came in.
  std::string network = FormValue(r, "network");
  std::string auth = FormValue(r, "auth"), type = FormValue(r, "type"),
              text = FormValue(r, "text"), target = FormValue(r, "target");
  DropBody(r);
  SelectNetwork(network);
  std::string().swap(network);  // NetworkDir holds its clean form now
  Token authtok;
  authtok.text = ReadString(Join({NetworkDir, "authtok"}), authtok.st);
  if (!Authenticates(authtok.text, auth)) {
    SetHeader(w, "Content-Type", "text/plain");
    Write(w, "NO: Invalid authtok\n");
    return;
  }
  if (type == "command") {
    SetHeader(w, "Content-Type", "text/plain");
    handleCommand(w, text, target);
    return;
  }
  SetHeader(w, "Content-Type", "text/event-stream");
  const char *id = std::getenv("HTTP_LAST_EVENT_ID");
  Resume resume = ParseResume(id ? id : "");
  tail(w, resume.filename, resume.pos, std::move(authtok));
}
