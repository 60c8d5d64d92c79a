#include "netdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fatal.h"
#include "sys.h"

std::string NetworkDir;

namespace {

// The texts joined by "/" and cleaned, built in one pass over them and in
// one string no longer than they are: a hostile value of millions of
// elements costs no more than its own size, and is never copied whole on
// its way.
std::string clean(const std::string_view *first, const std::string_view *last) {
  size_t total = 0;
  for (auto p = first; p != last; p++) total += p->size() + 1;
  std::string out;
  out.reserve(total);
  bool rooted = first != last && first->starts_with('/');
  if (rooted) out += '/';
  size_t keep = out.size();  // the root, or a leading run of ".." that stays
  for (auto p = first; p != last; p++) {
    std::string_view path = *p;
    for (size_t i = 0; i < path.size();) {
      size_t j = std::min(path.find('/', i), path.size());
      std::string_view e = path.substr(i, j - i);
      i = j + 1;
      if (e.empty() || e == ".") continue;
      if (e == "..") {
        if (out.size() > keep) {
          size_t slash = out.rfind('/');
          out.resize(slash == out.npos || slash < keep ? keep : slash);
        } else if (!rooted) {
          if (!out.empty()) out += '/';
          out += "..";
          keep = out.size();
        }
        continue;
      }
      if (!out.empty() && out.back() != '/') out += '/';
      out += e;
    }
  }
  if (out.empty()) out += '.';
  return out;
}

}  // namespace

std::string Clean(std::string_view path) { return clean(&path, &path + 1); }

std::string Join(std::initializer_list<std::string_view> parts) {
  auto first = parts.begin();
  while (first != parts.end() && first->empty()) first++;
  return first == parts.end() ? "" : clean(first, parts.end());
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  return Clean(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.empty() ? "/" : std::string(path);
}

void SelectNetwork(std::string_view network) {
  const std::string BaseDir = "networks";
  const std::string DefaultDir = Join({BaseDir, "default"});
  std::string candidate = Join({BaseDir, network});
  // Only a direct child of networks/ is accepted: no way up or deeper. The
  // candidate is clean, so its directory part is all before its last "/",
  // looked at where it lies: a long value is not copied again.
  std::string_view c = candidate;
  size_t slash = c.rfind('/');
  bool child = slash != c.npos && c.substr(0, slash) == Dir(DefaultDir);
  if (child)
    NetworkDir = std::move(candidate);
  else
    NetworkDir = DefaultDir;
}

namespace {

bool isspace32(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence at the start of s; size 0 when it is not valid
// (truncated, overlong, a surrogate or beyond U+10FFFF).
char32_t decode(std::string_view s, size_t &size) {
  size = 0;
  if (s.empty()) return 0;
  unsigned char b = s[0];
  if (b < 0x80) {
    size = 1;
    return b;
  }
  size_t n;
  char32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    unsigned char cb = s[i];
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  size = n;
  return c;
}

// The white space character that ends s, or size 0.
size_t trailingspace(std::string_view s) {
  for (size_t n = 1; n <= 4 && n <= s.size(); n++) {
    unsigned char b = s[s.size() - n];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t size;
    char32_t c = decode(s.substr(s.size() - n), size);
    return size == n && isspace32(c) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t size;
  while (!s.empty()) {
    char32_t c = decode(s, size);
    if (size == 0 || !isspace32(c)) break;
    s.remove_prefix(size);
  }
  while (size_t n = trailingspace(s)) s.remove_suffix(n);
  return s;
}

namespace {

// The text of a failed operation on fn; of a long fn, no more than a fatal
// line can show is copied.
std::string failed(const char *op, std::string_view fn, int err) {
  return oserror(op, fn.substr(0, kMaxMessage + 1), err);
}

// Reads all of fd, after its status: a change made while it reads shows in
// a later look. Gives the failed operation, or nullptr.
const char *readall(int fd, struct stat &st, std::string &content) {
  if (fstat(fd, &st) != 0) return "stat";
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "read";
    if (n == 0) return nullptr;
    content.append(buf, n);
  }
}

}  // namespace

bool ReadString(const std::string &fn, std::string &s, struct stat &st, std::string &err) {
  int fd = sys::open(fn, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = failed("open", fn, errno);
    return false;
  }
  std::string content;
  if (const char *op = readall(fd, st, content)) {
    err = failed(op, fn, errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    err = failed("close", fn, errno);
    return false;
  }
  s = TrimSpace(content);
  return true;
}

std::string ReadString(const std::string &fn, struct stat &st) {
  std::string s, err;
  if (!ReadString(fn, s, st, err)) fatal(err);
  return s;
}

bool Authenticates(std::string_view token, std::string_view auth) {
  if (token.empty() || token.size() != auth.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); i++) diff |= (unsigned char)(token[i] ^ auth[i]);
  return diff == 0;
}

namespace {

bool same(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool Changed(const std::string &fn, const Token &t) {
  struct stat st;
  if (sys::stat(fn, st) != 0) return true;
  return st.st_dev != t.st.st_dev || st.st_ino != t.st.st_ino || st.st_size != t.st.st_size ||
         !same(st.st_mtim, t.st.st_mtim) || !same(st.st_ctim, t.st.st_ctim);
}

std::string Revoked(const std::string &fn, Token &t) {
  std::string now, err;
  struct stat st;
  if (!ReadString(fn, now, st, err)) return err;
  if (now.empty()) return fn + " holds no token";
  if (!Authenticates(now, t.text)) return "the token in " + fn + " changed";
  t.st = st;
  return "";
}
