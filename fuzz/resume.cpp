// The resume identifier and its integer reading. The integer rules are those
// of strtoll with base 0 on a text it reads to its end with no leading white
// space; anything else reads as 0. The log file it names reaches the system
// whole, or not at all when it holds a NUL byte.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "handler.h"
#include "netdir.h"

namespace {

int64_t reference(const std::string &s) {
  if (s.empty() || std::isspace((unsigned char)s[0])) return 0;
  char *end;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (end != s.c_str() + s.size()) return 0;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = input(data, size);
  std::string s(in);
  check(ParseInt(in) == reference(s), "integer reading differs from its rules", in);

  Resume r = ParseResume(in);
  size_t slash = in.find('/');
  bool two = slash != in.npos && in.find('/', slash + 1) == in.npos;
  if (!two) {
    check(r.filename.empty() && r.pos == 0, "a malformed identifier was not absent", in);
    return 0;
  }
  std::string_view name = in.substr(0, slash);
  check(r.filename == (name.empty() ? "." : name), "file name is not the first field", in);
  check(r.filename.find('/') == r.filename.npos, "file name holds a slash", in);
  check(r.pos == ParseInt(in.substr(slash + 1)), "offset is not the second field read", in);
  NetworkDir = "networks/default";
  checkopened(Join({NetworkDir, r.filename}));
  return 0;
}
