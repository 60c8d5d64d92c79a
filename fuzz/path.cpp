// The lexical path operations and the network selection. The input is one
// path, or two texts split at the first NUL for the join. The paths the
// program would open from it reach the system whole, or not at all when
// they hold a NUL byte.
#include <cstdint>
#include <string>

#include "check.h"
#include "netdir.h"

namespace {

// Clean's result: no empty, "." or (past a leading run in a relative path)
// ".." element, no "/" at the end but for the root itself.
void checkCleanShape(const std::string &c) {
  check(!c.empty(), "clean gave the empty text");
  if (c == "." || c == "/") return;
  check(c.back() != '/', "clean left a trailing slash", c);
  bool rooted = c[0] == '/';
  bool leading = !rooted;  // still in the leading ".." run
  size_t i = rooted ? 1 : 0;
  while (i <= c.size()) {
    size_t j = c.find('/', i);
    if (j == c.npos) j = c.size();
    std::string_view e(c.data() + i, j - i);
    check(!e.empty() && e != ".", "clean left an empty or \".\" element", c);
    if (e == "..")
      check(leading, "clean left a \"..\" that could go", c);
    else
      leading = false;
    i = j + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = input(data, size);

  std::string c = Clean(in);
  check(Clean(c) == c, "a cleaned path is not a fixed point of cleaning", in);
  checkCleanShape(c);

  std::string d = Dir(in);
  check(Clean(d) == d, "the directory part is not clean", in);

  std::string b = Base(in);
  check(!b.empty(), "the last element is empty", in);
  check(b == "/" || b.find('/') == b.npos, "the last element holds a slash", in);

  size_t nul = in.find('\0');
  std::string_view x = in.substr(0, nul), y = nul == in.npos ? "" : in.substr(nul + 1);
  std::string j = Join({x, y});
  if (!x.empty())
    check(j == Clean(std::string(x) + "/" + std::string(y)), "join differs from clean", in);
  else
    check(j == (y.empty() ? "" : Clean(y)), "join of an empty text differs", in);

  SelectNetwork(in);
  std::string_view n = NetworkDir;
  check(n.starts_with("networks/"), "network directory outside networks/", n);
  std::string_view elem = n.substr(9);
  check(!elem.empty() && elem != "." && elem != ".." && elem.find('/') == elem.npos,
        "network directory is not one element below networks/", n);
  check(n == "networks/default" || n == Join({"networks", in}),
        "network directory that the value does not name", in);
  checkopened(Join({NetworkDir, "authtok"}));
  checkopened(Join({NetworkDir, Base(in)}));
  return 0;
}
