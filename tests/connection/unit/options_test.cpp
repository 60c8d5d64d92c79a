/*
 * Checks how settings reach the program: `readpassword` takes a secret from a file, and `parse`
 * merges a configuration file with the command line into `Settings`. Both return false on refusal
 * and leave the reason in `why`, so most cases here pair a bad input with the start or a part of
 * its message. The files are real ones in a scratch directory, because their modes and kinds
 * matter.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scratch.h"
#include "secret.h"

namespace {

struct Files {
  Scratch dir;
  std::string write(const std::string &name, const std::string &text, mode_t mode = 0600) {
    dir.put(name, text);
    // Set after the file is made, since chmod is not subject to the umask and the cases need the
    // exact mode.
    chmod(dir.at(name).c_str(), mode);
    return dir.at(name);
  }
};

TEST(Secret, IsReadOnlyFromAFileNoOneElseMayRead) {
  Files f;
  std::string pw, why;
  // Only the first line counts, without its CR LF; blanks and `=` inside it belong to the
  // password.
  ASSERT_TRUE(readpassword(f.write("ok", "pa ss=word\r\nignored\n"), pw, why)) << why;
  EXPECT_EQ(pw, "pa ss=word");
  using namespace std::string_literals;
  const struct {
    std::string name, text;
    mode_t mode;
    std::string why;
  } cases[] = {
      {"group", "x\n", 0640, "others may read it (mode 0640"},
      {"world", "x\n", 0604, "others may read it (mode 0604"},
      {"empty", "\n", 0600, ": empty"},
      {"nul", "a\0b\n"s, 0600, "holds a CR or NUL byte"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(readpassword(f.write(c.name, c.text, c.mode), pw, why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // The link leads to the very file accepted above, so it is refused for being a link. The
  // directory is refused too.
  ASSERT_EQ(symlink(f.dir.at("ok").c_str(), f.dir.at("link").c_str()), 0);
  for (std::string path : {f.dir.at("link"), f.dir.at("missing"), f.dir.path})
    EXPECT_FALSE(readpassword(path, pw, why)) << path;
}

TEST(Settings, AConfigurationFileHoldsTheOptionsAndTheCommandLineWins) {
  Files f;
  std::string conf = f.write("net.conf",
                             "# a comment\n\nirc = irc.example.org:6697\ntls = yes\n"
                             "channels = #a,#b\nrotate-size = 16M\ndaily = yes\nnick = wanda\n"
                             "web-group = www-data\n");
  Settings s;
  std::string why;
  // The file says wanda and the command line other; the user name, given in neither, follows the
  // nick that won.
  ASSERT_TRUE(parse({"--config", conf, "--nick", "other", "/net"}, s, why)) << why;
  ASSERT_EQ(s.servers.size(), 1u);
  EXPECT_EQ(s.servers[0].where(), "irc.example.org:6697");
  EXPECT_TRUE(s.tls);
  EXPECT_EQ(s.channels, "#a,#b");
  // M counts in units of 1024 * 1024, so 16M is 16777216.
  EXPECT_EQ(s.rotatesize, 16 << 20);
  EXPECT_TRUE(s.daily);
  EXPECT_EQ(s.nick, "other");
  EXPECT_EQ(s.user, "other");
  EXPECT_EQ(s.webgroup, "www-data");
  EXPECT_TRUE(s.webgroupgiven);
  EXPECT_EQ(s.netdir, "/net");
  // The message names the file and the line, and blank lines count: the bad `tls` after an empty
  // line is reported at 2.
  for (auto [text, expected] : std::initializer_list<std::pair<const char *, const char *>>{
           {"nick wanda\n", ":1: want \"name = value\""},
           {"\ntls = maybe\n", ":2: tls is yes or no"},
           {"netdir = /x\n", ":1: netdir is given on the command line"},
           {"colour = blue\n", ":1: no setting colour"},
           {"rotate-size = 12X\n", ":1: --rotate-size wants a size"}}) {
    Settings bad;
    EXPECT_FALSE(parse({"--config", f.write("bad.conf", text), "/net"}, bad, why)) << text;
    EXPECT_NE(why.find(f.dir.at("bad.conf") + expected), std::string::npos) << why;
  }
}

TEST(Settings, TheCommandLine) {
  Settings s;
  std::string why;
  // Values may follow `=` or stand as the next argument, where an empty one still counts as given.
  // The directory may come before the options, and of --tls and --no-tls the later wins.
  ASSERT_TRUE(parse({"/net", "--irc=a.example:6667,[::1]:6697", "--no-echo-message", "--tls",
                     "--no-tls", "--channel", "", "--rotate-lines", "200", "--tls-fingerprint",
                     std::string(32, 'A') + ":" + std::string(32, 'b')},
                    s, why))
      << why;
  ASSERT_EQ(s.servers.size(), 2u);
  // The brackets only keep the colons of an IPv6 address apart from the port: `host` drops them
  // and `where()` puts them back.
  EXPECT_EQ(s.servers[1].host, "::1");
  EXPECT_EQ(s.servers[1].where(), "[::1]:6697");
  EXPECT_FALSE(s.echo);
  EXPECT_FALSE(s.tls);
  EXPECT_EQ(s.channels, "");
  EXPECT_EQ(s.rotatelines, 200);
  // Colons are dropped and letters made small, leaving 64 digits in one form.
  EXPECT_EQ(s.fingerprint, std::string(32, 'a') + std::string(32, 'b'));
  // Asking for help also returns false, so a caller has to look for "help" in `why` before
  // treating it as an error.
  EXPECT_FALSE(parse({"--help"}, s, why));
  EXPECT_EQ(why, "help");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/net"}, "no IRC server"},
      {{"--irc", "nohost", "/net"}, "--irc wants HOST:PORT, not \"nohost\""},
      {{"--irc", "h:99999", "/net"}, "--irc wants HOST:PORT"},
      {{"--irc", "h:1"}, "the network directory is missing"},
      {{"--irc", "h:1", "/a", "/b"}, "one network directory only"},
      {{"--irc", "h:1", "--colour", "/net"}, "no option --colour"},
      {{"--irc", "h:1", "--tls=yes", "/net"}, "no option --tls=yes"},
      {{"--irc", "h:1", "--nick"}, "--nick needs a value"},
      {{"--irc", "h:1", "--chatter", "5", "/net"}, "no option --chatter"},
      {{"--irc", "h:1", "--sasl-user", "w", "/net"}, "--sasl-user and --sasl-password-file go together"},
      {{"--irc", "h:1", "--sasl-external", "/net"}, "--sasl-external wants --tls and --tls-cert"},
      {{"--irc", "h:1", "--tls-fingerprint", "abc", "/net"}, "--tls-fingerprint wants the 64 hex"},
      {{"--irc", "h:1", "--nick", "a b", "/net"}, "not a nick or user name"},
      {{"--irc", "h:1", "--rotate-lines", "-1", "/net"}, "--rotate-lines wants a number"},
  };
  for (const auto &[args, expected] : cases) {
    Settings bad;
    EXPECT_FALSE(parse(args, bad, why)) << expected;
    // Only the start is compared, so an expected text may stop before the details that follow it.
    EXPECT_EQ(why.substr(0, expected.size()), expected);
  }
}

}  // namespace
