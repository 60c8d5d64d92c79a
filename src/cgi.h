// The CGI adapter: builds the request from the meta-variables and standard
// input, and owns the buffered response on standard output.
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
  Form form;
};

// Fills r from the environment envp (NULL-terminated "NAME=value" strings).
// Returns the failure's message, or the empty text when the request is good.
std::string BuildRequest(const char *const *envp, Request &r);

// Whether text is acceptable as a URL (the rule is at its definition).
bool ValidURL(std::string_view text);

// Decodes application/x-www-form-urlencoded pairs and appends them to f.
void ParseQuery(std::string_view q, Form &f);

// Parses a multipart/form-data body with the given boundary; appends its
// non-file fields to f. Returns false (and appends nothing) when the body
// cannot be read to its end or its values exceed their limit.
bool ParseMultipart(std::string_view boundary, std::string_view body, Form &f);

// The first value under name, or the empty text; the first call parses the
// form (body first, then query; multipart fields after the query).
std::string FormValue(Request &r, std::string_view name);

struct Response {
  std::map<std::string, std::vector<std::string>> header;
  bool wroteHeader = false;
  int fd = 1;
  size_t n = 0;
  char buf[4096];
  std::string err;  // the recorded write error, empty while there is none
};

// "content-type" -> "Content-Type".
std::string CanonicalKey(std::string_view key);

// Replaces every value of the field.
void SetHeader(Response &w, std::string_view key, std::string_view value);

// Buffered write; the first one sends the head. False once a write to the
// output has failed (the text is in w.err), for this and every later call.
bool Write(Response &w, std::string_view b);

// Sends the buffered bytes now; a failure is only recorded.
void Flush(Response &w);

// Completes the response after the handler: sends the head if it is still
// unsent, flushes, and returns the write error's text or the empty text.
std::string Complete(Response &w);
