/*
 * Checks how a CGI environment is turned into a Request, and which URLs are accepted on the way.
 * BuildRequest returns an error text, empty on success, and fills the Request passed to it. The
 * build helpers give it an environment made of strings, so a case is just a list of NAME=value
 * entries. One test goes on to FormValue, to show that the query chosen here is the one form
 * lookups use. ValidURL is also checked alone, since the messages of BuildRequest do not tell
 * which part of a URL was refused.
 */
#include "form.h"
#include "request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "sys.h"

namespace {

std::string build(std::vector<std::string> env, Request &r) {
  // The array holds pointers into the strings of env and ends in a null pointer, as environ does.
  // env must not change once the pointers are taken, and they are good only until this function
  // returns.
  std::vector<const char *> p;
  for (const auto &e : env) p.push_back(e.c_str());
  p.push_back(nullptr);
  return BuildRequest(p.data(), r);
}

std::string build(std::vector<std::string> env) {
  Request r;
  return build(std::move(env), r);
}

const std::string method = "REQUEST_METHOD=GET", proto = "SERVER_PROTOCOL=HTTP/1.1";

TEST(CgiBuildRequest, Failures) {
  struct Case {
    std::vector<std::string> env;
    std::string want;
  };
  // With an empty environment the missing method is reported, not the missing protocol, so the
  // method is checked first. A name must match up to its =, which rules out REQUEST_METHODX. Both
  // parts of the version need digits, and the major number may be at most 1000000. A length one
  // past either end of the 64-bit range is an error and not clamped, unlike in ParseInt.
  const Case cases[] = {
      {{}, "cgi: no REQUEST_METHOD in environment"},
      {{"REQUEST_METHOD=", proto}, "cgi: no REQUEST_METHOD in environment"},
      {{"REQUEST_METHODX=GET", proto}, "cgi: no REQUEST_METHOD in environment"},
      {{method}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL="}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/11"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/1."}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/.1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=http/1.1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/1.1.1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/1000001.0"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/1.-1"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=HTTP/1.x"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, "SERVER_PROTOCOL=INCLUDED"}, "cgi: invalid SERVER_PROTOCOL version"},
      {{method, proto, "CONTENT_LENGTH=abc"}, "cgi: bad CONTENT_LENGTH in environment: abc"},
      {{method, proto, "CONTENT_LENGTH=12a"}, "cgi: bad CONTENT_LENGTH in environment: 12a"},
      {{method, proto, "CONTENT_LENGTH= 12"}, "cgi: bad CONTENT_LENGTH in environment:  12"},
      {{method, proto, "CONTENT_LENGTH=-"}, "cgi: bad CONTENT_LENGTH in environment: -"},
      {{method, proto, "CONTENT_LENGTH=0x10"}, "cgi: bad CONTENT_LENGTH in environment: 0x10"},
      {{method, proto, "CONTENT_LENGTH=9223372036854775808"},
       "cgi: bad CONTENT_LENGTH in environment: 9223372036854775808"},
      {{method, proto, "CONTENT_LENGTH=-9223372036854775809"},
       "cgi: bad CONTENT_LENGTH in environment: -9223372036854775809"},
      {{method, proto, "REQUEST_URI=/a\x01?b"},
       "cgi: failed to parse REQUEST_URI into a URL: /a\x01?b"},
      {{method, proto, "SCRIPT_NAME=/s", "QUERY_STRING=a=\x7f"},
       "cgi: failed to parse REQUEST_URI into a URL: /s?a=\x7f"},
      {{method, proto, "HTTP_HOST=bad host", "REQUEST_URI=/x"},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://bad host/x"},
      {{method, proto, "HTTP_HOST=h:8o", "HTTPS=on", "REQUEST_URI=/x"},
       "cgi: failed to parse host and REQUEST_URI into a URL: https://h:8o/x"},
  };
  for (const auto &c : cases) {
    // The entries are joined so that a failed check shows the environment it came from.
    std::string env;
    for (const auto &e : c.env) env += e + " ";
    EXPECT_EQ(build(c.env), c.want) << env;
  }
}

TEST(CgiBuildRequest, Fields) {
  Request r;
  ASSERT_EQ(build({"REQUEST_METHOD=POST", "SERVER_PROTOCOL=HTTP/1000000.0", "CONTENT_LENGTH=42",
                   "CONTENT_TYPE=text/plain", "REQUEST_URI=/cgi/w.cgi?a=1&b=%zz#frag?x"},
                  r),
            "");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.content_length, 42);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.uri, "/cgi/w.cgi?a=1&b=%zz#frag?x");
  // The query runs from the first ? to the #, while uri keeps the fragment. The malformed %zz is
  // passed on as it is; it is no reason to refuse the request.
  EXPECT_EQ(r.query, "a=1&b=%zz");
  EXPECT_EQ(r.body_fd, 0);
  EXPECT_FALSE(r.parsed);

  // No body unless the length is positive.
  for (const char *len : {"CONTENT_LENGTH=", "CONTENT_LENGTH=0", "CONTENT_LENGTH=-5",
                          "CONTENT_LENGTH=-9223372036854775808"}) {
    // The lowest 64-bit number still parses and then counts as no body, whereas one below it is an
    // error in the table of failures.
    Request q;
    EXPECT_EQ(build({method, proto, len}, q), "") << len;
    EXPECT_EQ(q.content_length, 0) << len;
  }
  Request big;
  EXPECT_EQ(build({method, "SERVER_PROTOCOL=HTTP/0.9", "CONTENT_LENGTH=+9223372036854775807"}, big),
            "");
  EXPECT_EQ(big.content_length, INT64_MAX);
}

TEST(CgiBuildRequest, QuerySource) {
  struct Case {
    std::vector<std::string> env;
    std::string uri, query;
  };
  // A REQUEST_URI that is not empty decides alone: /w has no query even when QUERY_STRING is set.
  // Otherwise the URI is put together from SCRIPT_NAME, PATH_INFO and, if not empty, ? and
  // QUERY_STRING. A ? behind a # belongs to the fragment, so /w#x?a=1 has no query.
  const Case cases[] = {
      {{"REQUEST_URI=/w?network=uri", "QUERY_STRING=network=qs"}, "/w?network=uri", "network=uri"},
      {{"REQUEST_URI=/w", "QUERY_STRING=network=qs"}, "/w", ""},
      {{"REQUEST_URI=/w?a=1?b=2"}, "/w?a=1?b=2", "a=1?b=2"},
      {{"REQUEST_URI=/w#x?a=1"}, "/w#x?a=1", ""},
      {{"REQUEST_URI=", "SCRIPT_NAME=/s", "PATH_INFO=/p", "QUERY_STRING=network=qs"},
       "/s/p?network=qs",
       "network=qs"},
      {{"SCRIPT_NAME=/s", "QUERY_STRING="}, "/s", ""},
      {{"QUERY_STRING=a=1"}, "?a=1", "a=1"},
      {{"SCRIPT_NAME=/my scripts/w", "PATH_INFO=/100%25"}, "/my scripts/w/100%25", ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> env = {method, proto};
    env.insert(env.end(), c.env.begin(), c.env.end());
    Request r;
    EXPECT_EQ(build(env, r), "") << c.uri;
    EXPECT_EQ(r.uri, c.uri);
    EXPECT_EQ(r.query, c.query) << c.uri;
  }

  Request r;
  ASSERT_EQ(build({method, proto, "REQUEST_URI=/w?network=uri", "QUERY_STRING=network=qs"}, r), "");
  EXPECT_EQ(FormValue(r, "network"), "uri");
}

TEST(CgiBuildRequest, HostAndScheme) {
  // The scheme shows in the message of a refused URL.
  const std::pair<const char *, const char *> cases[] = {
      {"", "http://"},          {"HTTPS=on", "https://"}, {"HTTPS=ON", "https://"},
      {"HTTPS=1", "https://"},  {"HTTPS=On", "http://"},  {"HTTPS=off", "http://"},
      {"HTTPS=yes", "http://"}, {"HTTPS=", "http://"},
  };
  // The blank in the host makes the URL fail whatever the scheme, which brings the scheme into the
  // message. The values on, ON and 1 select https, but On does not. With the host example.org:8080
  // the same settings must pass, so the refusal comes from the host.
  for (auto [https, scheme] : cases) {
    EXPECT_EQ(
        build({method, proto, https, "HTTP_HOST=a b", "REQUEST_URI=/w"}),
        std::string("cgi: failed to parse host and REQUEST_URI into a URL: ") + scheme + "a b/w")
        << https;
    EXPECT_EQ(build({method, proto, https, "HTTP_HOST=example.org:8080", "REQUEST_URI=/w?a=%zz"}),
              "");
  }
  // An empty host leaves the request URI alone to be judged.
  EXPECT_EQ(build({method, proto, "HTTP_HOST=", "REQUEST_URI=/a\tb"}),
            "cgi: failed to parse REQUEST_URI into a URL: /a\tb");
  EXPECT_EQ(build({method, proto, "HTTP_HOST=[::1]:80", "SCRIPT_NAME=/s", "QUERY_STRING=a=1"}), "");
}

TEST(UrlValid, Table) {
  // What is allowed depends on the place. Control bytes are refused anywhere, but a bad escape
  // matters in the path or host and not in the query or fragment. A blank is fine in a path and
  // not in a host. The host rules need a scheme: //a b:x/w passes as a mere path. A colon before
  // any slash must follow a valid scheme, hence 1a:b fails and /a:b does not. One literal is split
  // in two because the c of cher would otherwise be read as a further hex digit.
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"", true},
      {"*", true},
      {"/cgi-bin/wicker.cgi?network=libera&auth=x%2By", true},
      {"/w?a=%zz&b=%", true},
      {"/w?a=b c", true},
      {"/my scripts/w/100%25", true},
      {"/w%2F%2f.cgi", true},
      {"/w#%zz", true},
      {"/w?q=a:b", true},
      {"/a:b", true},
      {"?a=1", true},
      {"/w#frag ment", true},
      {"/caf\xc3\xa9", true},
      {"http://example.org", true},
      {"http://example.org/", true},
      {"https://example.org:8443/w?a=1", true},
      {"http://EXAMPLE.org:/w", true},
      {"http://127.0.0.1:80/w", true},
      {"http://[::1]:8080/w", true},
      {"http://[2001:db8::1]/w", true},
      {"http://user:pw@host/w", true},
      {"http://h%41st/w", true},
      {"http://b\xc3\xbc"
       "cher.example/",
       true},
      {"http:///w", true},
      {"//cgi-bin/w.cgi", true},
      {"//a b:x/w", true},
      {"mailto:a@b", true},
      {"/w\x01", false},
      {"/w?a=\x1f", false},
      {"/w#\x7f", false},
      {"\n/w", false},
      {"http://exa mple.org/w", false},
      {"http://exa\tmple/w", false},
      {"http://exa<mple/w", false},
      {"http://exa\"mple/w", false},
      {"http://exa{mple/w", false},
      {"http://exa\\mple/w", false},
      {"http://exa^mple/w", false},
      {"http://h%zzt/w", false},
      {"http://h%4/w", false},
      {"http://us er@h/w", false},
      {"http://h:8o/w", false},
      {"http://h:-1/w", false},
      {"http://h: 80/w", false},
      {"http://h:80:80/w", false},
      {"http://[::1/w", false},
      {"http://[::1]x/w", false},
      {"http://[::g]/w", false},
      {"http://[::1]:8o/w", false},
      {"/my scripts/w/100%", false},
      {"/w%zz.cgi", false},
      {"/w.cgi%2", false},
      {"/w.cgi%2?a=1", false},
      {"//a%zz/w", false},
      {"http://h/w%zz", false},
      {"http://h/w%", false},
      {"mailto:a%zz", false},
      {":w", false},
      {"1a:b", false},
  };
  for (const auto &[url, ok] : cases) EXPECT_EQ(ValidURL(url), ok) << url;
}

}  // namespace
