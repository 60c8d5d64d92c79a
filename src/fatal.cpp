#include "fatal.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string logstamp(std::time_t t) {
  std::tm tm;
  // localtime_r follows TZ: unset is the system zone, empty or unknown is UTC.
  if (!localtime_r(&t, &tm)) return "0000/00/00 00:00:00";
  char b[64];
  std::snprintf(b, sizeof b, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

namespace {

// Every byte that is not printable ASCII (tab aside) is written as \xhh, so
// that a message made of what a client sent can never forge or reorder
// lines of the server's error log, for any tool that reads it. Once the
// message would pass its cap, it is cut at a whole escape and ends in
// "...": a client can add at most that much to the log per request.
void appendescaped(std::string &line, std::string_view msg) {
  static const char hex[] = "0123456789abcdef";
  const size_t start = line.size();
  size_t fits = start;  // where to cut should the message not fit
  for (unsigned char c : msg) {
    if (line.size() - start <= kMaxMessage - 3) fits = line.size();
    if (line.size() - start > kMaxMessage) break;
    if ((c < 0x20 && c != '\t') || c >= 0x7F) {
      line += "\\x";
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += char(c);
    }
  }
  if (line.size() - start <= kMaxMessage) return;
  line.resize(fits);
  line += "...";
}

}  // namespace

std::string fatalline(std::time_t t, std::string_view msg) {
  std::string line = logstamp(t);
  line += ' ';
  if (msg.ends_with('\n')) msg.remove_suffix(1);  // the line's own end
  appendescaped(line, msg);
  line += '\n';
  return line;
}

void fatal(std::string_view msg) {
  std::string line = fatalline(std::time(nullptr), msg);
  // One write, and nothing after it: no flush of the response, no clean-up.
  ssize_t n = ::write(2, line.data(), line.size());
  (void)n;
  _exit(1);
}

void fatal(std::string_view op, std::string_view path, int err) {
  // Of a longer path the line could not show more than this anyway.
  fatal(oserror(op, path.substr(0, kMaxMessage + 1), err));
}

std::string errtext(int err) {
  // strerrordesc_np is the untranslated English text, whatever the locale.
  const char *d = strerrordesc_np(err);
  std::string s = d ? d : "errno " + std::to_string(err);
  if (!s.empty()) s[0] = (char)std::tolower((unsigned char)s[0]);
  return s;
}

std::string oserror(std::string_view op, std::string_view path, int err) {
  std::string s(op);
  s += ' ';
  s += path;
  s += ": ";
  s += errtext(err);
  return s;
}
