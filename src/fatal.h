// Fatal errors: one dated line on standard error, exit status 1.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

// The most a fatal line's message holds, counted after escaping.
constexpr size_t kMaxMessage = 1024;

// Writes "YYYY/MM/DD hh:mm:ss msg\n" in one write and exits 1 at once.
// Bytes of msg that are not printable ASCII are written as \xhh, so the
// line is one line of ASCII; a message longer than kMaxMessage is cut and
// ends in "...".
[[noreturn]] void fatal(std::string_view msg);

// fatal(oserror(op, path, err)), without copying more of path than the
// line can show.
[[noreturn]] void fatal(std::string_view op, std::string_view path, int err);

// The fatal line for msg at time t.
std::string fatalline(std::time_t t, std::string_view msg);

// The date and time prefix of a fatal line, in the local time zone.
std::string logstamp(std::time_t t);

// The system's description of err, in lower case, whatever the locale:
// "no such file or directory".
std::string errtext(int err);

// "op path: reason", the text of a failed file operation.
std::string oserror(std::string_view op, std::string_view path, int err);
