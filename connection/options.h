// The settings: the command line's options, and a configuration file that
// holds the same ones as "name = value" lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Server {
  std::string host;
  std::string port;
  std::string where() const;  // "HOST:PORT", as the notes name it
};

struct Settings {
  std::string netdir;
  std::vector<Server> servers;
  bool tls = false;
  std::string cafile, fingerprint, tlscert, tlskey;
  std::string nick = "demo", user, realname = "wicker", channels = "#wicker";
  std::string passwordfile, sasluser, saslpasswordfile;
  bool saslexternal = false;
  bool echo = true;
  int64_t rotatelines = 0, rotatesize = 0;
  bool daily = false;
  std::string webgroup = "wicker-web";
  bool webgroupgiven = false;
};

// The settings of args (the arguments after the program's name), a
// configuration file's first, then the command line's. False with why set
// when they are wrong; why is "help" when help was asked for.
bool parse(const std::vector<std::string> &args, Settings &s, std::string &why);

// What --help prints.
extern const char kUsage[];
