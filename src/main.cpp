// wicker.cgi: the web side of an IRC client. A web server runs it once per
// request; it streams a network's log or queues one command.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.h"
#include "handler.h"
#include "request.h"
#include "response.h"

extern char **environ;

namespace {

// A descriptor 0, 1 or 2 that is closed would be taken by the next file we
// open, which would then receive the response or a fatal line.
void openstdfds() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != fd) _exit(1);
  }
}

void ignore(int sig) {
  if (signal(sig, SIG_IGN) == SIG_ERR) fatal(errtext(errno));
}

}  // namespace

int main() {
  openstdfds();
  // A closed standard output and a file-size limit become write errors.
  ignore(SIGPIPE);
  ignore(SIGXFSZ);

  Request r;
  std::string err = BuildRequest(environ, r);
  if (!err.empty()) fatal(err);
  Response w;
  Handler{}.ServeHTTP(w, r);
  err = Complete(w);
  if (!err.empty()) fatal(err);
  return 0;
}
