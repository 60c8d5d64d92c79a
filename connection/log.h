// The network's log: "date time text" lines appended to the file that
// `current` names, the one way any line gets there; its rotation, with the
// state at the head of each new file; and what it does when the disk fails.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct Rotation {
  int64_t lines = 0;   // after that many lines (0: never)
  int64_t size = 0;    // once a file holds that many bytes (0: never)
  bool daily = false;  // before the first line of a new day
};

class Log {
 public:
  using Warn = std::function<void(std::string_view)>;
  // Goes on in the file that `current` names in the directory dir, or
  // makes the first one. Files it makes are 0640 with the group (-1: the
  // directory's). warn tells the process's own log. Fatal when it cannot.
  Log(int dir, Rotation rot, gid_t group, std::function<std::time_t()> clock, Warn warn);
  ~Log();
  Log(const Log &) = delete;
  Log &operator=(const Log &) = delete;

  // Appends one line, its NUL, CR and LF bytes made spaces. False when the
  // line was not written: its first word is one of the log's own (NEXTLOG,
  // PREVLOG, STATE), or the file could not take it.
  bool write(std::string_view text);
  // Starts a new file at once.
  void rotate();
  // The note of the stamps' offset from UTC: "-!- local time is UTC+02:00".
  std::string zone();
  // The stamp of the last line written.
  const std::string &stamp() const { return stamp_; }
  const std::string &name() const { return name_; }
  // What the head of a new file holds after its PREVLOG line and the
  // local time, as texts.
  std::function<std::vector<std::string>()> state;

 private:
  struct Stamp {
    std::string text, day;
    long offset = 0;
  };
  const Stamp &stampof(std::time_t t);
  int create(const std::string &name);
  void open(const std::string &name);
  std::string point(const std::string &name);
  std::string nextname();
  bool append(std::string_view lines);
  bool put(std::string_view line);

  int dir_;
  Rotation rot_;
  gid_t group_;
  std::function<std::time_t()> clock_;
  Warn warn_;
  int fd_ = -1;
  std::string name_;
  int64_t size_ = 0;   // the file's size: where a torn write is cut back to
  int64_t body_ = 0;   // bytes since its head, which rotation counts
  int64_t count_ = 0;  // lines since its head
  std::string day_;    // the day the file belongs to
  bool torn_ = false;  // its last line lacks its line feed
  bool repoint_ = false;  // `current` still names the file before
  long offset_ = 0;
  std::time_t last_ = -1;
  Stamp cached_;
  std::string stamp_;
  std::string clean_, line_;  // the line being written, kept for the next
  // Lines lost while the file could not take them.
  int64_t lost_ = 0;
  std::string lostfrom_, lostto_;
  int losterr_ = 0;
};
