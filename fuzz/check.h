// A failed property is a finding: say what broke, then abort so that the
// fuzzer keeps the input.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string_view>

inline void check(bool ok, const char *what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s: \"%.*s\"\n", what, (int)detail.size(),
               detail.data());
  std::abort();
}

inline std::string_view input(const uint8_t *data, size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// Opens path through the program's one way to the system, with the system
// call itself replaced: a path that holds a NUL byte must fail with EINVAL
// and never reach it; any other must reach it whole.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "sys.h"

inline void checkopened(const std::string &path) {
  static std::string reached;
  static bool called;
  called = false;
  auto saved = sys::raw::open;
  sys::raw::open = [](const char *p, int, mode_t) {
    called = true;
    reached = p;
    errno = ENOENT;
    return -1;
  };
  errno = 0;
  int fd = sys::open(path, O_RDONLY);
  sys::raw::open = saved;
  check(fd < 0, "the replaced open gave a descriptor");
  if (path.find('\0') != path.npos) {
    check(!called, "a path holding a NUL byte reached the system", path);
    check(errno == EINVAL, "a path holding a NUL byte did not fail with EINVAL", path);
  } else {
    check(called && reached == path, "a path reached the system changed", path);
  }
}
