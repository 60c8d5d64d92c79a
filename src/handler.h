// The request handler: network selection, authentication and dispatch.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "request.h"
#include "response.h"

struct Handler {
  void ServeHTTP(Response &w, Request &r);
};

// Reads a signed 64-bit integer with optional sign and 0x/0 base prefix;
// 0 when invalid, clamped at the limits.
int64_t ParseInt(std::string_view s);

struct Resume {
  std::string filename;  // empty: start at the file that "current" names
  int64_t pos = 0;
};

// Takes a Last-Event-ID value apart into a log file name and an offset.
Resume ParseResume(std::string_view id);
