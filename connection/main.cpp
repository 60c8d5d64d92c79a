// wicker-connection: keeps one IRC network's directory for wicker.cgi.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "fatal.h"
#include "log.h"
#include "loop.h"
#include "options.h"
#include "secret.h"
#include "tls.h"

namespace {

// The group's id; false when there is no such group.
bool groupid(const std::string &name, gid_t &gid) {
  std::vector<char> buf(16 << 10);
  struct group g, *found = nullptr;
  int r;
  while ((r = getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1 << 24))
    buf.resize(buf.size() * 2);
  if (r != 0 && r != ENOENT && r != ESRCH) fatal("look up the group", name, r);
  if (found) gid = g.gr_gid;
  return found;
}

// Makes a directory that is missing with mode (whatever the umask) and
// the group; an existing one is left as it is.
void mkdirs(int at, const std::string &path, mode_t mode, gid_t gid) {
  if (mkdirat(at, path.c_str(), mode) != 0) {
    if (errno == EEXIST) return;
    if (errno != ENOENT || at != AT_FDCWD) fatal("mkdir", path, errno);
    size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
    if (slash == path.npos || slash == 0) fatal("mkdir", path, ENOENT);
    mkdirs(at, path.substr(0, slash), 0750, gid);
    if (mkdirat(at, path.c_str(), mode) != 0 && errno != EEXIST) fatal("mkdir", path, errno);
  }
  if ((gid != gid_t(-1) && fchownat(at, path.c_str(), -1, gid, AT_SYMLINK_NOFOLLOW) != 0) ||
      fchmodat(at, path.c_str(), mode, 0) != 0)
    fatal("chmod", path, errno);
}

std::string secret(const std::string &path) {
  std::string s, why;
  if (!path.empty() && !readpassword(path, s, why)) fatal(why);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  std::string why;
  if (!parse(std::vector<std::string>(argv + 1, argv + argc), s, why)) {
    if (why == "help") return std::fputs(kUsage, stdout) < 0;
    std::fprintf(stderr, "wicker-connection: %s (--help lists the options)\n", why.c_str());
    return 2;
  }
  std::string path = s.netdir;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  std::string name = path.substr(path.find_last_of('/') + 1);
  // The process's own log: standard error, the journal under systemd.
  auto warn = [name](std::string_view text) {
    std::string line = fatalline(std::time(nullptr), name + ": " + std::string(text));
    if (write(2, line.data(), line.size()) < 0) {
    }  // nowhere left to tell
  };

  gid_t gid = -1;
  if (!groupid(s.webgroup, gid)) {
    if (s.webgroupgiven) fatal("web-group " + s.webgroup + ": no such group");
    warn("no group " + s.webgroup + ": the log files get the group of " + path);
  }
  Login login{s.nick, s.user, s.realname, secret(s.passwordfile), s.sasluser,
              secret(s.saslpasswordfile), s.saslexternal, s.echo};
  std::unique_ptr<TlsContext> tls;
  if (s.tls) {
    tls = std::make_unique<TlsContext>();
    if (!tls->init({s.cafile, s.fingerprint, s.tlscert, s.tlskey}, why)) fatal(why);
  }

  // The first log and `current` come before anything else: a browser may
  // connect at once.
  mkdirs(AT_FDCWD, path, 02750, gid);
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fatal("open", path, errno);
  mkdirs(dir, "outq", 02770, gid);
  int outq = openat(dir, "outq", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (outq < 0) fatal("open", path + "/outq", errno);
  Log log(dir, {s.rotatelines, s.rotatesize, s.daily}, gid, [] { return std::time(nullptr); },
          warn);
  Loop loop(s, login, tls.get(), dir, outq, log, warn);
  return loop.run();
}
