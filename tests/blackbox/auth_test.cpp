/*
 * Runs the program on temporary trees of networks and checks how a request's network and auth
 * values decide between an answer, a refusal and a fatal exit. A test fills a Tree, builds a CGI
 * environment from a query and compares the output, and often the exit status, with exact text.
 * The outq directories are then read, since a refused request must leave no command there.
 * Requests that stream do not end by themselves, so they are started as a Proc and read up to an
 * expected text.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {



// Contents of the files in an outq directory.
std::vector<std::string> queued(const std::string &outq) {
  // The directory's order is unspecified, so callers search the result or expect a single file.
  std::vector<std::string> v;
  for (auto &e : fs::directory_iterator(outq)) v.push_back(readfile(e.path()));
  return v;
}

std::string commandquery(const std::string &network, const std::string &auth,
                         const std::string &text) {
  // Encoding keeps slashes, dots and brackets in the values as data. No target is sent, which is
  // why the queued lines read "PRIVMSG  :" with two blanks.
  return "network=" + urlencode(network) + "&auth=" + urlencode(auth) +
         "&type=command&text=" + urlencode(text);
}

const std::string kRefusal = kPlainHead + "NO: Invalid authtok\n";

}  // namespace

// Each network has a token of its own, so an "OK" shows which directory was
// selected; the command file confirms it.
TEST(Auth, NetworkSelection) {
  Tree t;
  // a/b exists with a token of its own, so the "a/b" case shows that a nested directory is not
  // selected even when it is there.
  for (const char *n : {"default", "x", "y", "a", "a/b", "..."}) t.net(n, std::string("tok-") + n);
  // Tempting places outside networks/.
  fs::create_directories(t.path("x/outq"));
  // Were this directory selected, the tok-default sent for "../../x" would not match and the "OK"
  // would be missing.
  t.write("x/authtok", "tok-outside");
  struct Case {
    std::string value, selected;
  };
  const Case cases[] = {
      {"", "default"},       {"default", "default"},       {"x", "x"},
      {"x/", "x"},           {"/x", "x"},                  {"//x//", "x"},
      {"./x", "x"},          {"../networks/x", "x"},       {"x/../y", "y"},
      {"a/b/..", "a"},       {"...", "..."},               {".", "default"},
      {"/", "default"},      {"x/..", "default"},          {"..", "default"},
      {"a/b", "default"},    {"../x", "default"},          {"../../x", "default"},
  };
  for (auto &c : cases) {
    // The cases share one tree and several select the same network, so the text carries the value
    // to tell their files apart: "x/" must leave "via [x/]" in networks/x/outq.
    std::string text = "via [" + c.value + "]";
    Result r = run(t.root, cgienv(commandquery(c.value, "tok-" + c.selected, text)));
    EXPECT_EQ(r.out, kPlainHead + "OK\n") << c.value;
    auto q = queued(t.path("networks/" + c.selected + "/outq"));
    EXPECT_NE(std::find(q.begin(), q.end(), "PRIVMSG  :" + text + "\n"), q.end()) << c.value;
  }
  // No network value at all is the default network.
  Result r = run(t.root, cgienv("auth=tok-default&type=command&text=none"));
  EXPECT_EQ(r.out, kPlainHead + "OK\n");
  EXPECT_TRUE(fs::is_empty(t.path("x/outq")));
  EXPECT_TRUE(fs::is_empty(t.path("networks/a/b/outq")));
}

// Only the first of a repeated value counts.
TEST(Auth, RepeatedValuesFirstCounts) {
  Tree t;
  t.net("x", "tok-x");
  t.net("y", "tok-y");
  Result r = run(t.root, cgienv("network=x&network=y&auth=tok-x&type=command&text=a"));
  EXPECT_EQ(r.out, kPlainHead + "OK\n");
  EXPECT_EQ(queued(t.path("networks/x/outq")), std::vector<std::string>{"PRIVMSG  :a\n"});

  // With the order turned round y is selected, and x's token does not open it. If the last value
  // counted, this request would be accepted.
  r = run(t.root, cgienv("network=y&network=x&auth=tok-x&type=command&text=b"));
  EXPECT_EQ(r.out, kRefusal);
  r = run(t.root, cgienv("network=x&auth=tok-y&auth=tok-x&type=command&text=c"));
  EXPECT_EQ(r.out, kRefusal);
  EXPECT_TRUE(fs::is_empty(t.path("networks/y/outq")));
  EXPECT_EQ(queued(t.path("networks/x/outq")).size(), 1u);
}

TEST(Auth, UnreadableTokenFileIsFatal) {
  struct Case {
    std::string query, msg;
  };
  Tree t;
  t.net("x", "tok-x");
  // authtok is itself a directory here: it can be opened for reading, and only the read fails, so
  // the message starts with "read".
  fs::create_directories(t.path("networks/dir/authtok"));
  // a/b falls back to the default network, which this tree lacks, so the message names
  // networks/default.
  const Case cases[] = {
      {"network=nosuch&auth=tok-x", "open networks/nosuch/authtok: no such file or directory"},
      {"auth=tok-x", "open networks/default/authtok: no such file or directory"},
      {"network=a/b&auth=tok-x", "open networks/default/authtok: no such file or directory"},
      {"network=dir&auth=tok-x", "read networks/dir/authtok: is a directory"},
  };
  for (auto &c : cases) {
    Result r = run(t.root, cgienv(c.query + "&type=command&text=hi"));
    EXPECT_EQ(r.out, "") << c.query;
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_EQ(fatalmsg(r.err), c.msg) << c.query;
  }
}

// A NUL byte would cut the path short at "networks/x": the decoy, a regular
// file that holds a token, must serve neither as a token nor as a log.
TEST(Auth, NulInTheNetworkNameIsNeverCutShort) {
  Tree t;
  t.net("default", "good");
  t.write("networks/x", "decoy");
  fs::create_directories(t.path("networks/y"));
  t.write("networks/y/authtok", "tok-y");
  // The first case would pass if the joined path were cut at the NUL, the second if the name were
  // cut before joining, as networks/y/authtok holds the token sent. The messages show the NUL as
  // the four characters \x00.
  const std::pair<std::string, std::string> cases[] = {
      {"network=x%00&auth=decoy", "open networks/x\\x00/authtok: invalid argument"},
      {"network=y%00evil&auth=tok-y", "open networks/y\\x00evil/authtok: invalid argument"},
  };
  for (const auto &[query, message] : cases) {
    // The empty suffix takes the stream route, the other the command route; both must fail at the
    // token file.
    for (const std::string type : {"", "&type=command&text=hi"}) {
      Result r = run(t.root, cgienv(query + type));
      EXPECT_EQ(r.out, "") << query << type;
      EXPECT_EQ(r.status, 1) << query << type;
      EXPECT_EQ(fatalmsg(r.err), message) << query << type;
    }
  }
  EXPECT_TRUE(fs::is_empty(t.path("networks/default/outq")));
}

TEST(Auth, RefusedExactly) {
  struct Case {
    std::string token, auth;  // auth "-" sends no auth value at all
  };
  // Only the file's token is trimmed, so "secret\n" sent against "secret\n" is refused. A token
  // that is empty, or empty once trimmed, matches nothing, not even an empty auth. A byte order
  // mark and a lone \xA0 byte stay part of the token.
  const Case cases[] = {
      {"secret", "-"},        {"secret", ""},          {"secret", "Secret"},
      {"secret", "SECRET"},   {"secret", "secret "},   {"secret", " secret"},
      {"secret", "secret\n"}, {"secret\n", "secret\n"}, {"secret", "secre"},
      {"secret", "secrets"},  {"", ""},                {"", "-"},
      {" \n\t\r\n", ""},      {"se cret", "secret"},   {"\xEF\xBB\xBFsecret", "secret"},
      {"secret\xA0", "secret"},
  };
  for (auto &c : cases) {
    Tree t;
    t.net("default", c.token);
    std::string q = "type=command&text=hi";
    if (c.auth != "-") q += "&auth=" + urlencode(c.auth);
    Result r = run(t.root, cgienv(q));
    EXPECT_EQ(r.out, kRefusal) << "[" << c.token << "] [" << c.auth << "]";
    EXPECT_EQ(r.err, "");
    // Unlike an unreadable token file, a wrong token is an ordinary answer: status 0 and nothing
    // on standard error.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_empty(t.path("networks/default/outq")));
  }
}

TEST(Auth, TrimmedTokenMatches) {
  struct Case {
    std::string token, auth;
  };
  // Blanks inside the token stay. The UTF-8 no-break space, \xC2\xA0, is trimmed at both ends,
  // while a lone \xA0 is not.
  const Case cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {" \tsecret \n\n", "secret"},
      {"se cr\tet\n", "se cr\tet"},
      {"\xC2\xA0secret\xC2\xA0", "secret"},
      {"\xEF\xBB\xBFsecret", "\xEF\xBB\xBFsecret"},
      {"secret\xA0", "secret\xA0"},
  };
  for (auto &c : cases) {
    Tree t;
    t.net("default", c.token);
    Result r = run(t.root, cgienv("type=command&text=hi&auth=" + urlencode(c.auth)));
    EXPECT_EQ(r.out, kPlainHead + "OK\n") << c.auth;
    EXPECT_EQ(r.status, 0);
  }
}

// Only "command" exactly takes the command route; anything else streams.
TEST(Auth, OtherTypesStream) {
  Tree t;
  t.net("default", "good");
  t.write("networks/default/log1", "hello\n");
  // These requests name no log file, so the stream finds log1 through this link.
  t.symlink("log1", "networks/default/current");
  // "command%20" decodes to "command" and a blank, which is no longer an exact match.
  for (const char *type : {"Command", "command%20", "%20command", "COMMAND", "commands", ""}) {
    Proc p;
    start(p, t.root, cgienv(std::string("auth=good&text=hi&type=") + type));
    std::string got = p.until("data: hello\n");
    EXPECT_TRUE(got.starts_with(kStreamHead)) << type << ": " << got;
  }
  // No type at all.
  Proc p;
  start(p, t.root, cgienv("auth=good"));
  EXPECT_TRUE(p.until(kStreamHead).starts_with(kStreamHead));
  // The streaming requests carried a text as well, and none of it may have been queued.
  EXPECT_TRUE(fs::is_empty(t.path("networks/default/outq")));
}
