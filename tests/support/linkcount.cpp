// Linked into the test build of the program only: with WICKER_TEST_LINKS
// naming a file, every link the program asks for appends one byte to it, so
// that a test can count them across many processes at once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "sys.h"

namespace {

const char *countfile = std::getenv("WICKER_TEST_LINKS");

int counted(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
  int fd = ::open(countfile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, "l", 1) != 1) _exit(125);
  ::close(fd);
  return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

const bool installed = countfile && (sys::raw::linkat = counted, true);

}  // namespace
