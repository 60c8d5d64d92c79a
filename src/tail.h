// The log event stream.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "netdir.h"
#include "response.h"

// A stream that has sent nothing for this long sends a comment line, so
// that servers and proxies keep it open and a departed client is noticed.
extern std::chrono::milliseconds Keepalive;

// Streams the log from filename (empty: the file "current" names) at pos,
// until the client has gone, or until the network's token file no longer
// authenticates the token that the stream was opened with.
void tail(Response &w, std::string filename, int64_t pos, Token token);
