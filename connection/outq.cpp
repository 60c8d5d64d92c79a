/*
 * Keeps the names of the waiting command files in a set ordered by number and hands out their
 * lines one file at a time. rescan() and add() fill the set, and next() opens the first entry,
 * checks it and returns its lines. The file stays first, on disk and in the set, until done() is
 * called with its name, so a second next() before that returns the same file. Entries that cannot
 * be used are renamed or remembered in refused_, so that they do not hold up those behind them.
 */
#include "outq.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.h"

Outq::Outq(int dir, Say note, Say warn) : dir_(dir), note_(std::move(note)), warn_(std::move(warn)) {
  rescan();
}

// Takes only "cgi." followed by digits, which also passes over the names that setaside() and
// done() rename to. Leading zeros are cut for the ordering alone: cgi.007 sorts as 7 and keeps its
// name. Adding a name twice changes nothing.
void Outq::add(std::string_view name) {
  if (!name.starts_with("cgi.") || name.size() == 4) return;
  std::string_view digits = name.substr(4);
  if (digits.find_first_not_of("0123456789") != digits.npos) return;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (!refused_.count(std::string(name))) queue_.insert({std::string(digits), std::string(name)});
}

void Outq::rescan() {
  // A fresh descriptor, because closedir() closes the one given to fdopendir() and dir_ must stay
  // open.
  int fd = openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) fatal("open", "outq", errno);
  queue_.clear();
  while (dirent *e = readdir(d)) add(e->d_name);
  closedir(d);
}

// Renamed out of the way, so that it is never opened, waited on or read
// again; left alone where even that fails.
void Outq::setaside(const Entry &e, const std::string &why) {
  std::string text = "set aside outq/" + e.name + ": " + why;
  if (renameat(dir_, e.name.c_str(), dir_, (".refused." + e.name).c_str()) != 0) {
    // Already gone, so there is nothing to report.
    if (errno == ENOENT) return (void)queue_.erase(e);
    refused_.insert(e.name);
    text += "; left where it is (" + oserror("rename", e.name, errno) + ")";
  }
  queue_.erase(e);
  note_("-!- " + text);
  warn_(text);
}

// Goes through the entries in order until one can be returned, one has to be waited for, or none
// is left.
bool Outq::next(File &f, std::time_t now) {
  recheck_ = 0;
  while (!queue_.empty()) {
    // A copy, since the entry may be erased from the set while its name is still needed.
    Entry e = *queue_.begin();
    // No link is followed and nothing waits: a FIFO opens at once.
    int fd = openat(dir_, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) queue_.erase(e);
      else setaside(e, errno == ELOOP ? "a symbolic link" : errtext(errno));
      continue;
    }
    struct stat st;
    std::string data;
    std::string why;
    if (fstat(fd, &st) != 0) {
      why = errtext(errno);
    } else if (!S_ISREG(st.st_mode)) {
      why = "not a regular file";
    } else if (st.st_size > kMaxCommandFile) {
      why = "it holds more than " + std::to_string(kMaxCommandFile >> 10) + " KiB";
    } else {
      // One byte more than allowed is asked for, so a file that grew after fstat() is still
      // noticed: 65537 bytes read means too large.
      data.resize(kMaxCommandFile + 1);
      ssize_t n = read(fd, data.data(), data.size());
      if (n < 0) why = errtext(errno);
      else if (n > kMaxCommandFile) why = "it holds more than " + std::to_string(kMaxCommandFile >> 10) + " KiB";
      else data.resize(n);
    }
    close(fd);
    if (!why.empty()) {
      setaside(e, why);
      continue;
    }
    if (!data.ends_with('\n')) {
      // Still being written where it stands, or left so by a write that failed.
      if (now - st.st_mtime < kStaleSeconds) {
        // Returning here keeps the order, as later files wait behind this one. A file last changed
        // at 1000 and seen at 1030 is looked at again at 1060, and dropped then if it still has no
        // line feed.
        recheck_ = st.st_mtime + kStaleSeconds;
        return false;
      }
      warn_("dropped " + e.name + ": it never got its line feed");
      done(e.name);
      continue;
    }
    f.name = e.name;
    f.lines.clear();
    for (size_t start = 0, nl; (nl = data.find('\n', start)) != data.npos; start = nl + 1) {
      std::string_view line(data.data() + start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Empty lines are skipped, so a file can be returned with no lines at all; it needs done()
      // like the others.
      if (!line.empty()) f.lines.emplace_back(line);
    }
    return true;
  }
  return false;
}

void Outq::done(const std::string &name) {
  if (unlinkat(dir_, name.c_str(), 0) != 0 && errno != ENOENT) {
    // Never sent twice: it is set aside instead, or at least never read again.
    warn_(oserror("unlink", "outq/" + name, errno));
    if (renameat(dir_, name.c_str(), dir_, (".sent." + name).c_str()) != 0) refused_.insert(name);
  }
  // Searched by name because the caller does not have the digits that the set is ordered by.
  for (auto it = queue_.begin(); it != queue_.end(); ++it)
    if (it->name == name) return (void)queue_.erase(it);
}
