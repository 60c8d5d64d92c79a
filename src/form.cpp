#include "form.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text.h"

using text::ishex;
using text::lower;
using text::trim;
using text::unhex;

namespace {

constexpr int64_t maxFormBody = 10 << 20;         // a URL-encoded body
constexpr int64_t maxMultipartValues = 10 << 20;  // non-file fields in total
// Names and the bookkeeping of each field, so that many small fields cannot
// make the form much larger than its values.
constexpr int64_t maxMultipartNames = 1 << 20;
constexpr int64_t fieldOverhead = 100;
constexpr size_t maxPartHeader = 16 << 10;
constexpr size_t chunk = 64 << 10;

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
        // Content up to and with the line feed: a run of near-delimiters
        // must not pile up in the buffer.
        if (!emit(sink, off + 1)) return false;
        from = 0;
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
  b.reserve(size_t(n));  // at most the form's limit; no doubling past it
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

// A URL-encoded body is kept as it came and looked up in place: decoded
// into a map, many tiny pairs would take many times its size.
void parseform(Request &r) {
  std::string_view ct = r.content_type;
  size_t semi = ct.find(';');
  std::string media = lowered(trim(ct.substr(0, semi)));
  bool body = r.content_length > 0;

  if (body && (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
      media == "application/x-www-form-urlencoded") {
    if (!readbody(r.body_fd, std::min(r.content_length, maxFormBody + 1), r.body) ||
        int64_t(r.body.size()) > maxFormBody)
      std::string().swap(r.body);
  }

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

bool QueryValue(std::string_view q, std::string_view name, std::string &value) {
  std::string key;
  while (!q.empty()) {
    size_t end = q.find_first_of("&;");
    std::string_view pair = q.substr(0, end);
    q = end == q.npos ? std::string_view() : q.substr(end + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view v = eq == pair.npos ? std::string_view() : pair.substr(eq + 1);
    if (unescape(pair.substr(0, eq), key) && key == name && unescape(v, value)) return true;
  }
  return false;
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
  std::string v;
  if (QueryValue(r.body, name, v) || QueryValue(r.query, name, v)) return v;
  auto it = r.form.find(name);
  if (it == r.form.end() || it->second.empty()) return "";
  return it->second.front();
}

void DropBody(Request &r) {
  std::string().swap(r.body);
  Form().swap(r.form);
}
