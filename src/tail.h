// The log event stream.
#pragma once
#include <cstdint>
#include <string>

#include "cgi.h"

// Streams the log from filename (empty: the file "current" names) at pos,
// until the client has gone.
void tail(Response &w, std::string filename, int64_t pos);
