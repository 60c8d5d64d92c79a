/*
 * Reads secrets from files after checking who may read them. readsecret() opens the file, tests
 * its type, mode and owner and returns its bytes; readpassword() builds on it and keeps the first
 * line.
 */
#include "secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "fatal.h"
#include "sys.h"

namespace {
constexpr size_t kMaxSecret = 64 << 10;
}

bool readsecret(const std::string &path, std::string &data, std::string &why) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the type check then refuses. The
  // checks use the open descriptor, so they hold for the very file that is read.
  int fd = sys::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + errtext(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    why = path + ": " + errtext(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
  } else if ((st.st_mode & 077) || st.st_uid != geteuid()) {
    char b[160];
    std::snprintf(b, sizeof b,
                  ": others may read it (mode %04o, owner %u): make it mode 0600, owned by the "
                  "user that runs this",
                  unsigned(st.st_mode & 07777), unsigned(st.st_uid));
    why = path + b;
  } else {
    data.resize(kMaxSecret);
    ssize_t n = read(fd, data.data(), data.size());
    if (n < 0) why = path + ": " + errtext(errno);
    else data.resize(n), ok = true;
  }
  close(fd);
  return ok;
}

bool readpassword(const std::string &path, std::string &password, std::string &why) {
  std::string data;
  if (!readsecret(path, data, why)) return false;
  // Without a line feed the whole content is the line. "abc\r\n" gives "abc".
  password = data.substr(0, data.find('\n'));
  if (password.ends_with('\r')) password.pop_back();
  if (password.empty()) {
    why = path + ": empty";
    return false;
  }
  // Sent in a line of its own, it must not end that line or start another.
  if (password.find_first_of(std::string_view("\r\0", 2)) != password.npos) {
    why = path + ": its first line holds a CR or NUL byte";
    return false;
  }
  return true;
}
