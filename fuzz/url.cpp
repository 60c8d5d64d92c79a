// The URL rule: a control byte anywhere, a blank in the host or a port that
// is not all digits is refused; every ordinary request URI, bare or behind
// a host, is accepted, whatever stands in its query (bad escapes included).
#include <cstdint>
#include <string>

#include "request.h"
#include "check.h"

namespace {

constexpr std::string_view kPathChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/";
// The query may hold "?" and "%" in any place.
constexpr std::string_view kQueryChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/?%";

// An ordinary request URI spelled from the input's bytes: "/", a path, and
// after the first byte 0xFF a query. Path bytes 0xF0-0xFE give an escape.
// A second "/" at the start is avoided: "//" would open an authority.
std::string ordinary(std::string_view in) {
  std::string uri = "/";
  bool query = false;
  for (unsigned char c : in) {
    if (!query && c == 0xFF) {
      uri += '?';
      query = true;
    } else if (!query && c >= 0xF0) {
      uri += "%" + std::string(1, "0123456789ABCDEF"[c & 15]) + "f";
    } else {
      auto chars = query ? kQueryChars : kPathChars;
      if (uri == "/") chars.remove_suffix(1);
      uri += chars[c % chars.size()];
    }
  }
  return uri;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = input(data, size);
  bool control = false;
  for (unsigned char c : in) control |= c < 0x20 || c == 0x7F;
  if (control) check(!ValidURL(in), "accepted a control byte", in);

  std::string uri = ordinary(in);
  check(ValidURL(uri), "refused an ordinary request URI", uri);
  check(ValidURL("http://127.0.0.1:8080" + uri), "refused an ordinary URL", uri);
  check(ValidURL("https://example.org" + uri), "refused an ordinary URL", uri);
  check(!ValidURL("http://exa mple.org" + uri), "accepted a blank in the host", uri);
  check(!ValidURL("http://example.org:80a" + uri), "accepted a port with a letter", uri);
  return 0;
}
