// The out-queue: the command files that wicker.cgi links into outq/, read
// as the web server's user may have made them (anything that user can make
// is there: links, FIFOs, directories, huge files), in the order of their
// numbers, and removed only once sent.
#pragma once
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The most a command file may hold.
constexpr long kMaxCommandFile = 64 << 10;
// A file written in place (a file system without hard links) that has not
// got its line feed after this long never will.
constexpr std::time_t kStaleSeconds = 60;

class Outq {
 public:
  using Say = std::function<void(std::string_view)>;
  // dir: outq's descriptor. note goes into the network's log, warn into
  // the process's own.
  Outq(int dir, Say note, Say warn);

  // A name appeared in outq.
  void add(std::string_view name);
  // Anything may have changed: outq is read again.
  void rescan();

  struct File {
    std::string name;
    std::vector<std::string> lines;
  };
  // The first command file, once it may be taken; false while there is
  // none. Entries that are no command file are set aside on the way.
  bool next(File &f, std::time_t now);
  // When a file still waiting for its line feed is to be looked at again;
  // 0: none waits.
  std::time_t recheck() const { return recheck_; }
  // The file's lines were sent and logged: it goes.
  void done(const std::string &name);

 private:
  struct Entry {
    std::string digits;  // the number, without leading zeros
    std::string name;
    bool operator<(const Entry &o) const {
      if (digits.size() != o.digits.size()) return digits.size() < o.digits.size();
      return digits != o.digits ? digits < o.digits : name < o.name;
    }
  };
  void setaside(const Entry &e, const std::string &why);

  int dir_;
  Say note_, warn_;
  std::set<Entry> queue_;
  std::set<std::string> refused_;  // set aside where they could not be renamed
  std::time_t recheck_ = 0;
};
