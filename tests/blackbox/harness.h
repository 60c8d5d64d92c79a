// Runs the real wicker.cgi with a CGI environment in a temporary tree.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A temporary working directory holding networks/; removed at the end.
struct Tree {
  std::string root;
  Tree();
  ~Tree();
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
  // Makes networks/<name> with an authtok file and, if asked, an outq.
  std::string net(const std::string &name, const std::string &token,
                  bool outq = true);
  std::string path(const std::string &rel) const { return root + "/" + rel; }
  void write(const std::string &rel, const std::string &content) const;
  void append(const std::string &rel, const std::string &content) const;
  std::string read(const std::string &rel) const;
  void symlink(const std::string &target, const std::string &rel) const;
};

// The environment of a GET request with the given query string, plus extra
// "NAME=value" entries.
std::vector<std::string> cgienv(const std::string &query,
                                const std::vector<std::string> &extra = {});

// A URL-encoded POST with the given body (and query).
std::vector<std::string> postenv(const std::string &body,
                                 const std::string &query = "",
                                 const std::vector<std::string> &extra = {});

struct Result {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
};

// Runs in the child just before the program starts (a umask, a limit).
using Prep = std::function<void()>;

// Runs the program (or prog) to its end in dir with env and stdin.
Result run(const std::string &dir, const std::vector<std::string> &env,
           const std::string &in = "", const Prep &prep = {}, const char *prog = nullptr);

// A program still running, its standard output and error on pipes.
struct Proc {
  pid_t pid = -1;
  int out = -1, err = -1;
  Proc() = default;
  Proc(const Proc &) = delete;
  Proc &operator=(const Proc &) = delete;
  ~Proc();  // kills and reaps the process if it still runs
  // Reads what arrives on stdout until it holds `want` or time runs out;
  // returns everything read so far (kept in `got`).
  std::string until(const std::string &want,
                    std::chrono::milliseconds t = std::chrono::seconds(5));
  // Reads whatever arrives within t.
  std::string drain(std::chrono::milliseconds t);
  // Closes our end of its stdout.
  void closeout();
  // Waits for the exit up to t; returns the status or -1 when still running.
  int wait(std::chrono::milliseconds t = std::chrono::seconds(5));
  std::string errtext();  // all of stderr so far (after exit: all of it)
  std::string got;
  std::string errgot;
};

// Starts the program (or prog) in dir with env; stdin is empty.
void start(Proc &p, const std::string &dir, const std::vector<std::string> &env,
           const Prep &prep = {}, const char *prog = nullptr);

// The message of a single fatal line ("YYYY/MM/DD hh:mm:ss message\n"), or
// the whole text marked when it is not one such line.
std::string fatalmsg(const std::string &err);

// A file's whole content.
std::string readfile(const std::string &path);

// The program under test: a copy of the built binary in a directory anyone
// may enter, so that a child that drops to another user can still run it
// wherever the build tree lies.
const char *program();

// The test build of the program: a keep-alive of half a second, and with
// WICKER_TEST_LINKS=<file> in its environment one byte appended to that
// file for each link it asks for.
const char *testbuild();

// A Prep: root drops to nobody, who reads only what is open to others.
void nobody();

// One message of the stream: a data line per log line, then the identifier.
std::string msg(const std::vector<std::string> &lines, const std::string &id);

// A number from a "Name: value" line of /proc/<pid>/<file> (status, io),
// or -1.
long procvalue(pid_t pid, const std::string &file, const std::string &name);

// What a process's descriptors above 2 are open on.
std::vector<std::string> fdtargets(pid_t pid);

// Percent-encodes s for a query string or URL-encoded body.
std::string urlencode(const std::string &s);

// The head of every stream and plain-text answer.
inline const std::string kStreamHead =
    "Status: 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
inline const std::string kPlainHead =
    "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n";
