/*
 * Builds the scratch directories the tests work in and runs a CGI program there as a child
 * process. Both ways of running go through spawn, which forks, wires up the three standard streams
 * and executes the program. run collects both outputs until they end and returns them with the
 * status; start fills a Proc instead, whose methods read, wait and clean up step by step. The
 * remaining helpers compose request environments and expected output, or read figures from /proc.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono;

Tree::Tree() {
  char tmpl[] = "/tmp/wicker-test.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  root = tmpl;
  fs::create_directory(root + "/networks");
}

Tree::~Tree() {
  // Each directory's mode is widened in the loop body, before the iterator's next step descends
  // into it, so the walk and the removal can both get through.
  std::error_code ec;
  // Tests may leave read-only directories behind.
  for (auto &e : fs::recursive_directory_iterator(root, ec))
    if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

// Returns the directory relative to root, the form that write, append, read and symlink take.
std::string Tree::net(const std::string &name, const std::string &token, bool outq) {
  std::string dir = "networks/" + name;
  fs::create_directories(path(dir));
  write(dir + "/authtok", token);
  if (outq) fs::create_directory(path(dir + "/outq"));
  return dir;
}

void Tree::write(const std::string &rel, const std::string &content) const {
  std::ofstream f(path(rel), std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("write " + rel);
}

void Tree::append(const std::string &rel, const std::string &content) const {
  // One write with O_APPEND, as the connection process appends.
  int fd = ::open(path(rel).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  // The leading :: selects the system call, which the member write would otherwise hide. A short
  // count is an error too, because a second write would no longer be one append.
  if (fd < 0 || ::write(fd, content.data(), content.size()) != (ssize_t)content.size())
    throw std::runtime_error("append " + rel);
  ::close(fd);
}

std::string Tree::read(const std::string &rel) const { return readfile(path(rel)); }

// An existing entry is unlinked first, since symlink does not replace one; that there was none is
// no error.
void Tree::symlink(const std::string &target, const std::string &rel) const {
  ::unlink(path(rel).c_str());
  if (::symlink(target.c_str(), path(rel).c_str()) != 0) throw std::runtime_error("symlink " + rel);
}

std::vector<std::string> cgienv(const std::string &query, const std::vector<std::string> &extra) {
  std::vector<std::string> env = {"REQUEST_METHOD=GET", "SERVER_PROTOCOL=HTTP/1.1",
                                  "SCRIPT_NAME=/wicker.cgi", "QUERY_STRING=" + query,
                                  "PATH=/usr/bin:/bin", "TZ=UTC"};
  // Extras are added, not merged: a name already in the list then appears twice.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> postenv(const std::string &body, const std::string &query,
                                 const std::vector<std::string> &extra) {
  // CONTENT_LENGTH is taken from body, so the same body must be handed to run as its input.
  std::vector<std::string> env = {"REQUEST_METHOD=POST", "SERVER_PROTOCOL=HTTP/1.1",
                                  "SCRIPT_NAME=/wicker.cgi", "QUERY_STRING=" + query,
                                  "CONTENT_TYPE=application/x-www-form-urlencoded",
                                  "CONTENT_LENGTH=" + std::to_string(body.size()),
                                  "PATH=/usr/bin:/bin", "TZ=UTC"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

namespace {
// Removes its directory when the test program ends; children leave by _exit.
struct Removed {
  std::string dir;
  ~Removed() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
}  // namespace

// A copy of a built binary in a directory anyone may enter.
static std::string copied(const char *built) {
  char tmpl[] = "/tmp/wicker-bin.XXXXXX";
  // mkdtemp makes the directory with mode 0700, which would keep other users out.
  if (!mkdtemp(tmpl) || chmod(tmpl, 0755) != 0) throw std::runtime_error("mkdtemp");
  std::string dir = tmpl, copy = dir + "/" + fs::path(built).filename().string();
  fs::copy_file(built, copy);
  fs::permissions(copy, fs::perms(0755));
  return copy;
}

// The first call makes the copy and later calls return the same path. The arguments of spawn are
// evaluated before it forks, so the copying happens in the test process.
const char *program() {
  static const std::string path = copied(WICKER_CGI);
  static const Removed gone{fs::path(path).parent_path()};
  return path.c_str();
}

const char *testbuild() {
  static const std::string path = copied(WICKER_TEST_CGI);
  static const Removed gone{fs::path(path).parent_path()};
  return path.c_str();
}

void nobody() {
  if (geteuid() != 0) return;
  // The order matters: once the user ID is given up, the process may no longer change its groups.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

std::string msg(const std::vector<std::string> &lines, const std::string &id) {
  std::string m;
  for (const auto &l : lines) m += "data: " + l + "\n";
  return m + "id: " + id + "\n\n";
}

std::vector<std::string> fdtargets(pid_t pid) {
  std::vector<std::string> v;
  for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    if (std::stoi(e.path().filename()) > 2) v.push_back(fs::read_symlink(e.path()));
  return v;
}

// For "VmHWM:    5120 kB" the result is 5120: stol skips the leading blanks and stops at the unit.
// The colon in the comparison keeps a name from matching a longer one.
long procvalue(pid_t pid, const std::string &file, const std::string &name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string l; std::getline(f, l);)
    if (l.starts_with(name + ":")) return std::stol(l.substr(name.size() + 1));
  return -1;
}

// The pointers borrow from v, which must outlive them; the closing null is what execve expects.
static std::vector<char *> cstrings(const std::vector<std::string> &v) {
  std::vector<char *> c;
  for (auto &s : v) c.push_back(const_cast<char *>(s.c_str()));
  c.push_back(nullptr);
  return c;
}

static pid_t spawn(const std::string &dir, const std::vector<std::string> &env, int in,
                   int out, int err, const Prep &prep, const char *prog) {
  auto envp = cstrings(env);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // dup2 leaves close-on-exec off on the new descriptor, so these three survive execve although
    // the pipes were opened with O_CLOEXEC.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    // An ignored signal would stay ignored across execve, so the default is restored.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Runs after the redirection and chdir, so a Prep can replace standard output or drop
    // privileges without undoing either.
    if (prep) prep();
    char *argv[] = {const_cast<char *>(prog), nullptr};
    execve(prog, argv, envp.data());
    _exit(127);
  }
  return pid;
}

static int decode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

Result run(const std::string &dir, const std::vector<std::string> &env, const std::string &in,
           const Prep &prep, const char *prog) {
  // stdin from a file, so any body length works without a writer.
  char tmpl[] = "/tmp/wicker-stdin.XXXXXX";
  int infd = mkstemp(tmpl);
  if (infd < 0) throw std::runtime_error("mkstemp");
  // The open descriptor keeps the file alive without its name, so nothing is left to remove later.
  unlink(tmpl);
  if (::write(infd, in.data(), in.size()) != (ssize_t)in.size()) throw std::runtime_error("stdin");
  // The child shares this file offset and would otherwise start reading at the end.
  lseek(infd, 0, SEEK_SET);
  int o[2], e[2];
  if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = spawn(dir, env, infd, o[1], e[1], prep, prog ? prog : program());
  close(infd);
  // While the parent held a write end, its reads would never see end of file.
  close(o[1]);
  close(e[1]);
  Result r;
  pollfd p[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // Watching both pipes at once keeps the child from blocking on a full one. The 30 seconds
    // limit each silence, not the whole run.
    if (poll(p, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; i++) {
      if (p[i].fd < 0 || !p[i].revents) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(p[i].fd);
        // poll skips entries with a negative descriptor.
        p[i].fd = -1;
        open--;
      } else {
        (i == 0 ? r.out : r.err).append(buf, n);
      }
    }
  }
  for (auto &x : p)
    if (x.fd >= 0) close(x.fd);
  int st;
  waitpid(pid, &st, 0);
  r.status = decode(st);
  return r;
}

void start(Proc &p, const std::string &dir, const std::vector<std::string> &env,
           const Prep &prep, const char *prog) {
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int o[2], e[2];
  if (in < 0 || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) throw std::runtime_error("pipe");
  p.pid = spawn(dir, env, in, o[1], e[1], prep, prog ? prog : program());
  close(in);
  close(o[1]);
  close(e[1]);
  p.out = o[0];
  p.err = e[0];
  // Lets errtext return what has arrived so far instead of blocking while the process runs.
  fcntl(p.err, F_SETFL, O_NONBLOCK);
}

std::string Proc::until(const std::string &want, milliseconds t) {
  auto end = steady_clock::now() + t;
  char buf[65536];
  size_t from = 0;  // what was searched already cannot hold all of want
  while (got.find(want, from) == std::string::npos && out >= 0) {
    // With 10 bytes read and a want of 4, the next search starts at 7, so a match split across two
    // reads is still found.
    from = got.size() >= want.size() ? got.size() - want.size() + 1 : 0;
    auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p = {out, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0) break;
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

std::string Proc::drain(milliseconds t) {
  // The leading NUL makes a string that text output does not contain, so until reads on to the
  // deadline or the end of output.
  return until(std::string(1, '\0') + "never-arrives", t);
}

void Proc::closeout() {
  if (out >= 0) close(out);
  out = -1;
}

int Proc::wait(milliseconds t) {
  auto end = steady_clock::now() + t;
  int st;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      // Marks the process as reaped, so the destructor does not signal a number that may have been
      // reused.
      pid = -1;
      return decode(st);
    }
    if (steady_clock::now() >= end) return -1;
    usleep(2000);
  }
}

std::string Proc::errtext() {
  char buf[4096];
  ssize_t n;
  while (err >= 0 && (n = ::read(err, buf, sizeof buf)) > 0) errgot.append(buf, n);
  return errgot;
}

Proc::~Proc() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
}

std::string fatalmsg(const std::string &err) {
  static const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ([^\n]*)\n)");
  std::smatch m;
  // regex_match must cover the whole text, so a second line or a missing line feed also yields the
  // marked text.
  return std::regex_match(err, m, line) ? m[1].str() : "not one fatal line: " + err;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readfile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string urlencode(const std::string &s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  // Unsigned, because a negative char would be invalid for isalnum and as an index into hex. For
  // example '#', 0x23, becomes %23.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += c;
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}
