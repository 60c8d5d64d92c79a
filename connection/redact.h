// What of a line may go into the log: every password it carries becomes ***.
#pragma once
#include <string>
#include <string_view>

// The line as it may be logged. It is one as sent (its command first) or
// one received (tags and a source before it, kept as they are): the same
// rule covers what the process sends and the server's echo of it.
std::string redact(std::string_view line);
