#include "cgi.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fatal.h"
#include "sys.h"

namespace {

constexpr int64_t maxFormBody = 10 << 20;         // a URL-encoded body
constexpr int64_t maxMultipartValues = 10 << 20;  // non-file fields in total
// Names and the bookkeeping of each field, so that many small fields cannot
// outgrow the values' limit.
constexpr int64_t maxMultipartNames = 10 << 20;
constexpr int64_t fieldOverhead = 100;
constexpr size_t maxPartHeader = 16 << 10;
constexpr size_t chunk = 64 << 10;

const char *lookup(const char *const *envp, std::string_view name) {
  for (; *envp; envp++) {
    std::string_view e = *envp;
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=')
      return *envp + name.size() + 1;
  }
  return nullptr;
}

std::string getenv(const char *const *envp, std::string_view name) {
  const char *v = lookup(envp, name);
  return v ? v : "";
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }
bool isalpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ishex(char c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int unhex(char c) {
  if (isdigit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// A decimal number from 0 to 1,000,000, digits only.
bool versionpart(std::string_view s) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (!isdigit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > 1000000) return false;
  }
  return true;
}

bool validprotocol(std::string_view p) {
  if (!p.starts_with("HTTP/")) return false;
  p.remove_prefix(5);
  size_t dot = p.find('.');
  if (dot == p.npos) return false;
  return versionpart(p.substr(0, dot)) && versionpart(p.substr(dot + 1));
}

// A decimal number with an optional sign, in the signed 64-bit range.
bool parsedecimal(std::string_view s, int64_t &v) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t u = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (char c : s) {
    if (!isdigit(c)) return false;
    uint64_t d = c - '0';
    if (u > (limit - d) / 10) return false;
    u = u * 10 + d;
  }
  v = neg ? int64_t(0 - u) : int64_t(u);
  return true;
}

bool validescapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '%' && (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2]))) return false;
  return true;
}

bool hostbyte(unsigned char c) {
  return isalpha(c) || isdigit(c) || (c >= 0x80) || std::strchr("-._~!$&'()*+,;=%", c);
}

bool validhost(std::string_view h) {
  if (h.starts_with("[")) {
    if (h.size() < 3 || !h.ends_with("]")) return false;
    for (char c : h.substr(1, h.size() - 2))
      if (!ishex(c) && c != ':' && c != '.') return false;
    return h.find(':') != h.npos;
  }
  for (unsigned char c : h)
    if (!hostbyte(c)) return false;
  return validescapes(h);
}

bool validauthority(std::string_view a) {
  size_t at = a.rfind('@');
  if (at != a.npos) {
    std::string_view user = a.substr(0, at);
    for (unsigned char c : user)
      if (!hostbyte(c) && c != ':' && c != '@') return false;
    if (!validescapes(user)) return false;
    a.remove_prefix(at + 1);
  }
  // The port follows the last ":" that is not inside an IPv6 literal.
  size_t colon = a.rfind(':');
  if (colon != a.npos && a.find(']', colon) == a.npos &&
      (!a.starts_with("[") || a[colon - 1] == ']')) {
    for (char c : a.substr(colon + 1))
      if (!isdigit(c)) return false;
    a = a.substr(0, colon);
  }
  return validhost(a);
}

}  // namespace

// A URL is accepted when it reads as an RFC 3986 URI reference, leniently:
// - it holds no control byte (below 0x20, or 0x7F);
// - it may begin with a scheme (a letter, then letters, digits, "+", "-" or
//   ".") and ":"; without a scheme, no ":" comes before the first "/", "?" or
//   "#", since that would read as one;
// - "//" after the scheme opens an authority that runs to the next "/", "?"
//   or "#": an optional userinfo and "@", a host, and an optional ":" with a
//   port of decimal digits only. The host is either an
//   IPv6 literal in brackets (hex digits, ":" and ".") or made of letters,
//   digits, "-._~!$&'()*+,;=", valid %XX escapes and bytes above 0x7F (UTF-8
//   names); it may be empty;
// - without a scheme the text is a request target, so a leading "//" is
//   part of its path ("//cgi-bin/w.cgi"), not an authority;
// - the path, query and fragment may hold any other byte: a blank or a stray
//   "%" there is left for the form decoding to judge.
bool ValidURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  size_t end = 0;
  if (!s.empty() && isalpha(s[0])) {
    end = 1;
    while (end < s.size() && (isalpha(s[end]) || isdigit(s[end]) || std::strchr("+-.", s[end])))
      end++;
  }
  if (end == 0 || end == s.size() || s[end] != ':') return !(s.find(':') < s.find_first_of("/?#"));
  std::string_view rest = s.substr(end + 1);
  if (!rest.starts_with("//")) return true;
  rest.remove_prefix(2);
  return validauthority(rest.substr(0, rest.find_first_of("/?#")));
}

std::string BuildRequest(const char *const *envp, Request &r) {
  r.method = getenv(envp, "REQUEST_METHOD");
  if (r.method.empty()) return "cgi: no REQUEST_METHOD in environment";
  if (!validprotocol(getenv(envp, "SERVER_PROTOCOL")))
    return "cgi: invalid SERVER_PROTOCOL version";

  std::string length = getenv(envp, "CONTENT_LENGTH");
  r.content_length = 0;
  if (!length.empty()) {
    int64_t v;
    if (!parsedecimal(length, v)) return "cgi: bad CONTENT_LENGTH in environment: " + length;
    if (v > 0) r.content_length = v;
  }
  r.content_type = getenv(envp, "CONTENT_TYPE");

  r.uri = getenv(envp, "REQUEST_URI");
  if (!r.uri.empty()) {
    std::string_view u = r.uri;
    u = u.substr(0, u.find('#'));
    size_t q = u.find('?');
    r.query = q == u.npos ? "" : std::string(u.substr(q + 1));
  } else {
    r.query = getenv(envp, "QUERY_STRING");
    r.uri = getenv(envp, "SCRIPT_NAME") + getenv(envp, "PATH_INFO");
    if (!r.query.empty()) r.uri += "?" + r.query;
  }

  std::string host = getenv(envp, "HTTP_HOST");
  if (!host.empty()) {
    std::string https = getenv(envp, "HTTPS");
    bool tls = https == "on" || https == "ON" || https == "1";
    std::string url = (tls ? "https://" : "http://") + host + r.uri;
    if (!ValidURL(url)) return "cgi: failed to parse host and REQUEST_URI into a URL: " + url;
  } else if (!ValidURL(r.uri)) {
    return "cgi: failed to parse REQUEST_URI into a URL: " + r.uri;
  }
  return "";
}

namespace {

// Decodes one component; false on a malformed escape.
bool unescape(std::string_view s, std::string &out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2])) return false;
      out += char(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lowered(std::string_view s) {
  std::string l(s);
  for (char &c : l) c = lower(c);
  return l;
}

bool tokenbyte(unsigned char c) {
  return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

// Reads "; name=value" parameters (value a token or a quoted string) after
// a media type or disposition; names in lower case. False when malformed.
bool parseparams(std::string_view s, std::vector<std::pair<std::string, std::string>> &out) {
  size_t i = 0;
  auto skipblanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  };
  for (;;) {
    skipblanks();
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    i++;
    skipblanks();
    if (i == s.size()) return true;  // a trailing ";"
    size_t start = i;
    while (i < s.size() && tokenbyte(s[i])) i++;
    if (i == start) return false;
    std::string name = lowered(s.substr(start, i - start));
    skipblanks();
    if (i == s.size() || s[i] != '=') return false;
    i++;
    skipblanks();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      for (i++;; i++) {
        if (i == s.size()) return false;
        if (s[i] == '"') break;
        if (s[i] == '\\' && i + 1 < s.size()) i++;
        value += s[i];
      }
      i++;
    } else {
      start = i;
      while (i < s.size() && tokenbyte(s[i])) i++;
      if (i == start) return false;
      value = s.substr(start, i - start);
    }
    out.emplace_back(std::move(name), std::move(value));
  }
}

const std::string *param(const std::vector<std::pair<std::string, std::string>> &ps,
                         std::string_view name) {
  for (const auto &p : ps)
    if (p.first == name) return &p.second;
  return nullptr;
}

// Reads up to n bytes into p, retrying on EINTR; fewer only at end of file.
// -1 on a read error.
ssize_t readfull(int fd, char *p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::read(fd, p + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += k;
  }
  return got;
}

// Where the multipart bytes come from: a text already in memory, or up to
// left bytes of a descriptor.
struct Input {
  int fd = -1;
  int64_t left = 0;
  std::string_view text;

  // Appends up to n more bytes to buf; false at the end or on a read error.
  bool more(std::string &buf, size_t n) {
    if (fd < 0) {
      if (text.empty()) return false;
      n = std::min(n, text.size());
      buf.append(text.substr(0, n));
      text.remove_prefix(n);
      return true;
    }
    if (left <= 0) return false;
    n = size_t(std::min<int64_t>(int64_t(n), left));
    size_t old = buf.size();
    buf.resize(old + n);
    ssize_t k = readfull(fd, buf.data() + old, n);
    buf.resize(old + (k > 0 ? k : 0));
    if (k <= 0) {
      left = 0;
      return false;
    }
    left -= k;
    return true;
  }
};

// A streaming multipart/form-data reader: it holds one window of the body,
// the current part's header and the kept values, never a whole part.
class Multipart {
 public:
  Multipart(std::string_view boundary, Input in) : delim_("\n--" + std::string(boundary)), in_(in) {
    // The first delimiter may open the body without a line break before it.
    buf_ = "\r\n";
  }

  bool parse(Form &f) {
    Form got;
    bool last = false;
    if (!content(nullptr, last)) return false;  // the preamble
    while (!last) {
      std::string name;
      bool file = false;
      if (!header(name, file)) return false;
      std::string value;
      bool keep = !name.empty() && !file;
      if (!content(keep ? &value : nullptr, last)) return false;
      if (!keep) continue;
      names_ += int64_t(name.size()) + fieldOverhead;
      if (names_ >= maxMultipartNames) return false;
      got[name].push_back(std::move(value));
    }
    for (auto &[k, vs] : got) {
      auto &dst = f[k];
      for (auto &v : vs) dst.push_back(std::move(v));
    }
    return true;
  }

 private:
  std::string delim_;
  Input in_;
  std::string buf_;
  size_t pos_ = 0;
  int64_t values_ = 0;
  int64_t names_ = 0;

  // Makes at least n bytes available after pos_; false if the body ends first.
  bool fill(size_t n) {
    while (buf_.size() - pos_ < n) {
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      if (!in_.more(buf_, std::max(chunk, n))) return false;
    }
    return true;
  }

  bool emit(std::string *sink, size_t n) {
    if (sink) {
      values_ += int64_t(n);
      if (values_ >= maxMultipartValues) return false;
      sink->append(buf_, pos_, n);
    }
    pos_ += n;
    return true;
  }

  // What follows a "\n--boundary" at off (relative to pos_): 1 when it ends a
  // delimiter line (the line break consumed), 2 for the close delimiter, 0
  // when it is part of the content, -1 when the body ends before telling.
  int delimend(size_t off, size_t &len) {
    size_t i = off + delim_.size();
    if (!fill(i + 2)) return -1;
    if (buf_.compare(pos_ + i, 2, "--") == 0) {
      len = i + 2 - off;
      return 2;
    }
    for (;; i++) {
      if (!fill(i + 1)) return -1;
      char c = buf_[pos_ + i];
      if (c == ' ' || c == '\t') {
        if (i - off > maxPartHeader) return 0;
        continue;
      }
      if (c == '\n') break;
      if (c == '\r') {
        if (!fill(i + 2)) return -1;
        if (buf_[pos_ + i + 1] != '\n') return 0;
        i++;
        break;
      }
      return 0;
    }
    len = i + 1 - off;
    return 1;
  }

  // Passes the bytes up to the next delimiter to sink (or drops them) and
  // consumes the delimiter; last tells whether it was the close delimiter.
  bool content(std::string *sink, bool &last) {
    size_t from = 0;  // relative to pos_: where the search goes on
    for (;;) {
      size_t at = buf_.find(delim_, pos_ + from);
      if (at == buf_.npos) {
        // Keep what could still begin a delimiter, with its "\r".
        size_t have = buf_.size() - pos_;
        size_t safe = have > delim_.size() ? have - delim_.size() : 0;
        if (!emit(sink, safe)) return false;
        from = 0;
        if (!fill(buf_.size() - pos_ + 1)) return false;
        continue;
      }
      size_t off = at - pos_, len = 0;
      int end = delimend(off, len);
      if (end < 0) return false;
      if (end == 0) {
        from = off + 1;
        continue;
      }
      size_t n = off > 0 && buf_[pos_ + off - 1] == '\r' ? off - 1 : off;
      if (!emit(sink, n)) return false;
      pos_ += len + (off - n);
      last = end == 2;
      return true;
    }
  }

  // Reads a part's header up to its empty line; gives the form-data name and
  // whether a filename parameter makes it a file part.
  bool header(std::string &name, bool &file) {
    std::string disposition;
    bool indisposition = false;
    size_t total = 0;
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n', pos_)) == buf_.npos) {
        if (buf_.size() - pos_ > maxPartHeader) return false;
        if (!fill(buf_.size() - pos_ + 1)) return false;
      }
      std::string_view line(buf_.data() + pos_, nl - pos_);
      total += line.size() + 1;
      if (total > maxPartHeader) return false;
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos_ = nl + 1;
      if (line.empty()) break;
      if (line[0] == ' ' || line[0] == '\t') {
        if (indisposition) disposition += line;
        continue;
      }
      size_t colon = line.find(':');
      indisposition = colon != line.npos && lowered(line.substr(0, colon)) == "content-disposition";
      if (indisposition) disposition = line.substr(colon + 1);
    }
    std::string_view d = trim(disposition);
    size_t semi = d.find(';');
    if (lowered(trim(d.substr(0, semi))) != "form-data") return true;
    std::vector<std::pair<std::string, std::string>> ps;
    if (semi == d.npos || !parseparams(d.substr(semi), ps)) return true;
    if (const std::string *n = param(ps, "name")) name = *n;
    file = param(ps, "filename") || param(ps, "filename*");
    return true;
  }
};

// Reads up to n bytes of the body, stopping early at end of file.
bool readbody(int fd, int64_t n, std::string &b) {
  b.clear();
  while (int64_t(b.size()) < n) {
    size_t want = size_t(std::min<int64_t>(n - int64_t(b.size()), chunk));
    size_t old = b.size();
    b.resize(old + want);
    ssize_t k = readfull(fd, b.data() + old, want);
    if (k < 0) return false;
    b.resize(old + k);
    if (size_t(k) < want) break;
  }
  return true;
}

void parseform(Request &r) {
  std::string_view ct = r.content_type;
  size_t semi = ct.find(';');
  std::string media = lowered(trim(ct.substr(0, semi)));
  bool body = r.content_length > 0;

  if (body && (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
      media == "application/x-www-form-urlencoded") {
    std::string b;
    if (readbody(r.body_fd, std::min(r.content_length, maxFormBody + 1), b) &&
        int64_t(b.size()) <= maxFormBody)
      ParseQuery(b, r.form);
  }
  ParseQuery(r.query, r.form);

  if (body && media == "multipart/form-data") {
    std::vector<std::pair<std::string, std::string>> ps;
    if (semi == ct.npos || !parseparams(ct.substr(semi), ps)) return;
    const std::string *boundary = param(ps, "boundary");
    if (!boundary || boundary->empty()) return;
    Input in;
    in.fd = r.body_fd;
    in.left = r.content_length;
    Multipart(*boundary, in).parse(r.form);
  }
}

}  // namespace

void ParseQuery(std::string_view q, Form &f) {
  std::string key, value;
  while (!q.empty()) {
    size_t end = q.find_first_of("&;");
    std::string_view pair = q.substr(0, end);
    q = end == q.npos ? std::string_view() : q.substr(end + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == pair.npos ? std::string_view() : pair.substr(eq + 1);
    if (!unescape(k, key) || !unescape(v, value)) continue;
    f[key].push_back(value);
  }
}

bool ParseMultipart(std::string_view boundary, std::string_view body, Form &f) {
  if (boundary.empty()) return false;
  Input in;
  in.text = body;
  return Multipart(boundary, in).parse(f);
}

std::string FormValue(Request &r, std::string_view name) {
  if (!r.parsed) {
    r.parsed = true;
    parseform(r);
  }
  auto it = r.form.find(name);
  if (it == r.form.end() || it->second.empty()) return "";
  return it->second.front();
}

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

std::string Complete(Response &w) {
  Write(w, "");
  Flush(w);
  return w.err;
}
