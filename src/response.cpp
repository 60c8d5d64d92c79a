#include "response.h"

#include <cstring>

#include "fatal.h"
#include "sys.h"
#include "text.h"

using text::lower;
using text::trim;
using text::upper;

std::string CanonicalKey(std::string_view key) {
  std::string k(key);
  bool up = true;
  for (char &c : k) {
    c = up ? upper(c) : lower(c);
    up = c == '-';
  }
  return k;
}

void SetHeader(Response &w, std::string_view key, std::string_view value) {
  w.header[CanonicalKey(key)] = {std::string(value)};
}

namespace {

// Writes n bytes to the output; false (the error recorded) when it fails.
// A pipe takes part of a large write when its reader leaves in the middle:
// the rest is written again, so the error that follows is the real one.
bool writeout(Response &w, const char *p, size_t n) {
  if (sys::writeall(w.fd, {p, n})) return true;
  w.err = errno ? "write /dev/stdout: " + errtext(errno) : "short write";
  return false;
}

void flushbuf(Response &w) {
  if (!w.err.empty() || w.n == 0) return;
  if (writeout(w, w.buf, w.n)) w.n = 0;
}

void bufwrite(Response &w, std::string_view b) {
  while (w.err.empty() && b.size() > sizeof w.buf - w.n) {
    size_t n;
    if (w.n == 0) {
      // Nothing buffered: a large write goes out as it is.
      n = b.size();
      if (!writeout(w, b.data(), n)) return;
    } else {
      n = sizeof w.buf - w.n;
      std::memcpy(w.buf + w.n, b.data(), n);
      w.n += n;
      flushbuf(w);
    }
    b.remove_prefix(n);
  }
  if (!w.err.empty()) return;
  std::memcpy(w.buf + w.n, b.data(), b.size());
  w.n += b.size();
}

std::string cleanvalue(std::string_view v) {
  std::string s(v);
  for (char &c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(trim(s));
}

void writehead(Response &w) {
  w.wroteHeader = true;
  std::string h = "Status: 200 OK\r\n";
  for (const auto &[k, vs] : w.header)
    for (const auto &v : vs) h += k + ": " + cleanvalue(v) + "\r\n";
  h += "\r\n";
  bufwrite(w, h);
  flushbuf(w);
}

}  // namespace

bool Write(Response &w, std::string_view b) {
  if (!w.err.empty()) return false;
  if (!w.wroteHeader) writehead(w);
  bufwrite(w, b);
  return w.err.empty();
}

void Flush(Response &w) { flushbuf(w); }

void Fit(Response &w, size_t n) {
  if (n > sizeof w.buf - w.n && n <= sizeof w.buf) flushbuf(w);
}

std::string Complete(Response &w) {
  Write(w, "");
  Flush(w);
  return w.err;
}
