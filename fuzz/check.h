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
