// The request builder from meta-variables: input lines before an empty line
// are the environment ("NAME=value"), the rest is the body on standard input.
// A refusal is one of the frame's messages; an accepted request keeps the
// query of REQUEST_URI raw; the form then reads the body without harm. A
// refusal's fatal line is one line, whatever bytes the request held.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "form.h"
#include "request.h"
#include "response.h"
#include "check.h"
#include "fatal.h"

namespace {

// The first entry under name, as getenv finds it.
const char *lookup(const std::vector<std::string> &env, std::string_view name) {
  for (const auto &e : env)
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=')
      return e.c_str() + name.size() + 1;
  return nullptr;
}

bool frameMessage(std::string_view m) {
  for (std::string_view known :
       {"cgi: no REQUEST_METHOD in environment", "cgi: invalid SERVER_PROTOCOL version",
        "cgi: bad CONTENT_LENGTH in environment: ",
        "cgi: failed to parse host and REQUEST_URI into a URL: ",
        "cgi: failed to parse REQUEST_URI into a URL: "})
    if (m.starts_with(known)) return true;
  return false;
}

int bodyfd(std::string_view body) {
  int fd = memfd_create("body", 0);
  if (fd < 0) std::abort();
  if (write(fd, body.data(), body.size()) != (ssize_t)body.size()) std::abort();
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in = input(data, size);
  size_t end = in.find("\n\n");
  std::string_view envtext = in.substr(0, end);
  std::string_view body = end == in.npos ? std::string_view() : in.substr(end + 2);

  std::vector<std::string> env;
  for (size_t i = 0; i <= envtext.size();) {
    size_t nl = envtext.find('\n', i);
    if (nl == envtext.npos) nl = envtext.size();
    env.emplace_back(envtext.substr(i, nl - i));
    i = nl + 1;
  }
  std::vector<const char *> envp;
  for (const auto &e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);

  Request r;
  std::string err = BuildRequest(envp.data(), r);
  if (!err.empty()) {
    check(frameMessage(err), "a refusal that is not one of the frame's", err);
    std::string line = fatalline(0, err);
    check(line.find('\n') == line.size() - 1, "a fatal text is not one line", line);
    for (unsigned char c : line)
      check(c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7F), "a fatal line is not plain ASCII", line);
    check(line.size() <= 20 + kMaxMessage + 1, "a fatal message longer than its limit", line);
    return 0;
  }
  const char *method = lookup(env, "REQUEST_METHOD");
  check(method && *method, "accepted without REQUEST_METHOD");
  const char *uri = lookup(env, "REQUEST_URI");
  // A "#" before the "?" reads two ways; only the plain case is checked.
  if (uri && *uri && std::string_view(uri).find('#') >= std::string_view(uri).find('?')) {
    std::string_view u = uri;
    size_t q = u.find('?');
    std::string_view want = q == u.npos ? "" : u.substr(q + 1);
    want = want.substr(0, want.find('#'));
    check(r.query == want, "query is not REQUEST_URI's text after \"?\" before \"#\"", u);
  }
  r.body_fd = bodyfd(body);
  FormValue(r, "network");
  FormValue(r, "auth");
  close(r.body_fd);
  return 0;
}
