// Byte tests and trimming shared by the request, form and response code;
// ASCII only, whatever the locale.
#pragma once
#include <string_view>

namespace text {
inline bool isdigit(char c) { return c >= '0' && c <= '9'; }
inline bool isalpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool ishex(char c) { return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
inline int unhex(char c) { return isdigit(c) ? c - '0' : lower(c) - 'a' + 10; }

// Blanks and tabs at either end removed.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace text
