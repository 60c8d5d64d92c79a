// The CGI adapter's request: built from the meta-variables, with the form
// values read from the query string and standard input at the first lookup.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using Form = std::map<std::string, std::vector<std::string>, std::less<>>;

struct Request {
  std::string method;
  std::string uri;           // the request URI, query included
  std::string query;         // raw, undecoded
  std::string content_type;
  int64_t content_length = 0;  // > 0: that many body bytes on body_fd
  int body_fd = 0;
  bool parsed = false;
  std::string body;  // a URL-encoded body, as it came
  Form form;         // a multipart body's fields
};

// Fills r from the environment envp (NULL-terminated "NAME=value" strings).
// Returns the failure's message, or the empty text when the request is good.
std::string BuildRequest(const char *const *envp, Request &r);

// Whether text is acceptable as a URL (the rule is at its definition).
bool ValidURL(std::string_view text);
