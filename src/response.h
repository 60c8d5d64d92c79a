// The CGI adapter's response: the head and a buffered body on standard
// output, with the first write error kept.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct Response {
  std::map<std::string, std::vector<std::string>> header;
  bool wroteHeader = false;
  int fd = 1;
  size_t n = 0;
  std::string err;  // the recorded write error, empty while there is none
  // A quarter of a pipe's 64 KiB: the reader takes one write while the next
  // is made. Writes of 64 KiB, which fill the pipe, kept the two waiting on
  // each other, and a backlog took nearly twice as long.
  char buf[16 << 10];
};

// "content-type" -> "Content-Type".
std::string CanonicalKey(std::string_view key);

// Replaces every value of the field.
void SetHeader(Response &w, std::string_view key, std::string_view value);

// Buffered write; the first one sends the head. False once a write to the
// output has failed (the text is in w.err), for this and every later call.
bool Write(Response &w, std::string_view b);

// Room for n more bytes at the end of the buffer, taken, where a write of n
// bytes would only be copied there (the head sent, no error, room enough);
// else nullptr, and nothing is taken.
inline char *Room(Response &w, size_t n) {
  if (!w.wroteHeader || !w.err.empty() || n > sizeof w.buf - w.n) return nullptr;
  char *p = w.buf + w.n;
  w.n += n;
  return p;
}

// Sends the buffered bytes now; a failure is only recorded.
void Flush(Response &w);

// Before a text of n bytes that should go out in one write: flushes what the
// buffer holds when the text would not fit behind it but fits in it alone.
void Fit(Response &w, size_t n);

// Completes the response after the handler: sends the head if it is still
// unsent, flushes, and returns the write error's text or the empty text.
std::string Complete(Response &w);
