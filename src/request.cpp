#include "request.h"

#include <algorithm>
#include <cstring>

#include "text.h"

using text::isalpha;
using text::isdigit;
using text::ishex;

namespace {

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
// - in the path, up to the first "?" or "#", a "%" opens a valid %XX escape;
// - the path, query and fragment may hold any other byte: a blank there, or
//   a stray "%" in the query, is left for the form decoding to judge.
bool ValidURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  size_t end = 0;
  if (!s.empty() && isalpha(s[0])) {
    end = 1;
    while (end < s.size() && (isalpha(s[end]) || isdigit(s[end]) || std::strchr("+-.", s[end])))
      end++;
  }
  std::string_view rest = s;
  if (end == 0 || end == s.size() || s[end] != ':') {
    if (s.find(':') < s.find_first_of("/?#")) return false;
  } else {
    rest = s.substr(end + 1);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      size_t stop = std::min(rest.find_first_of("/?#"), rest.size());
      if (!validauthority(rest.substr(0, stop))) return false;
      rest.remove_prefix(stop);
    }
  }
  return validescapes(rest.substr(0, rest.find_first_of("?#")));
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

