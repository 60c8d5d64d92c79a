/*
 * Checks CGI request building, URL checking, form decoding and response writing by calling them in
 * process. Environment tests hand BuildRequest a list of strings and compare the message it
 * returns, which is empty on success. Form tests put a body behind body_fd, in a temporary file or
 * a pipe, and FormValue then reads and parses it on first use. Response tests swap sys::write for
 * a recorder, so they see how the output is cut into writes and can make any one of them fail. The
 * recorder's state is global and is reset around each of those tests.
 */
#include "cgi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "sys.h"

namespace {

// Returns BuildRequest's message, with the fields left in r. The array holds pointers into env's
// strings and ends with a null pointer, as environ does; env is taken by value, so the strings
// outlive the call.
std::string build(std::vector<std::string> env, Request &r) {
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

// The first row lacks both variables and expects the method's message, which fixes the order:
// method first, then protocol, and CONTENT_LENGTH and the URL are reached only with those two
// valid.
TEST(CgiBuildRequest, Failures) {
  struct Case {
    std::vector<std::string> env;
    std::string want;
  };
  // A version needs digits on both sides of one dot and an upper-case HTTP. The two long lengths
  // lie one beyond each end of int64_t, so they test overflow rather than syntax. With
  // SCRIPT_NAME=/s and a bad QUERY_STRING the URL is put together first, giving /s?a=\x7f, yet the
  // message still speaks of REQUEST_URI.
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
    // Joined only to label a failing row, since many rows share the same expected message.
    std::string env;
    for (const auto &e : c.env) env += e + " ";
    EXPECT_EQ(build(c.env), c.want) << env;
  }
}

TEST(CgiBuildRequest, Fields) {
  Request r;
  // Major version 1000000 still passes, where Failures has 1000001 refused. The URI is kept whole,
  // while the query runs from the first ? to the #, so the ? inside the fragment starts nothing.
  // The malformed %zz stays as it is, because decoding waits until the form is parsed.
  ASSERT_EQ(build({"REQUEST_METHOD=POST", "SERVER_PROTOCOL=HTTP/1000000.0", "CONTENT_LENGTH=42",
                   "CONTENT_TYPE=text/plain", "REQUEST_URI=/cgi/w.cgi?a=1&b=%zz#frag?x"},
                  r),
            "");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.content_length, 42);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.uri, "/cgi/w.cgi?a=1&b=%zz#frag?x");
  EXPECT_EQ(r.query, "a=1&b=%zz");
  // Descriptor 0 is standard input, where a CGI program receives its body.
  EXPECT_EQ(r.body_fd, 0);
  // Building the request leaves the body unread; FormValue sets parsed when it does the reading.
  EXPECT_FALSE(r.parsed);

  // No body unless the length is positive.
  for (const char *len : {"CONTENT_LENGTH=", "CONTENT_LENGTH=0", "CONTENT_LENGTH=-5",
                          "CONTENT_LENGTH=-9223372036854775808"}) {
    // A new request for each length, so that no value from an earlier round can pass for this
    // one's. The lowest int64_t is accepted and becomes 0, while one less is refused as bad in
    // Failures.
    Request q;
    EXPECT_EQ(build({method, proto, len}, q), "") << len;
    EXPECT_EQ(q.content_length, 0) << len;
  }
  // A leading plus sign is accepted, and the largest int64_t arrives without being clamped.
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
  // A non-empty REQUEST_URI wins even when it has no query: /w with QUERY_STRING=network=qs gives
  // an empty query. An empty one counts as absent, and the URI becomes SCRIPT_NAME, PATH_INFO and,
  // if QUERY_STRING is not empty, a ? and the query. Only the first ? splits, so /w?a=1?b=2 yields
  // a=1?b=2. The parts are joined unescaped, which keeps the space and the lone percent sign.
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
      {{"SCRIPT_NAME=/my scripts/w", "PATH_INFO=/100%"}, "/my scripts/w/100%", ""},
  };
  for (const auto &c : cases) {
    // A valid method and protocol go in front, so a row can fail only through its own variables.
    std::vector<std::string> env = {method, proto};
    env.insert(env.end(), c.env.begin(), c.env.end());
    Request r;
    EXPECT_EQ(build(env, r), "") << c.uri;
    EXPECT_EQ(r.uri, c.uri);
    EXPECT_EQ(r.query, c.query) << c.uri;
  }

  Request r;
  // Follows the choice of source through to the parsed form: the value from REQUEST_URI is found,
  // not the one from QUERY_STRING.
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
  for (auto [https, scheme] : cases) {
    // The space in the host forces a refusal, because a successful build leaves no scheme in the
    // fields looked at here. Only on, ON and 1 select https; the mixed-case On does not.
    EXPECT_EQ(
        build({method, proto, https, "HTTP_HOST=a b", "REQUEST_URI=/w"}),
        std::string("cgi: failed to parse host and REQUEST_URI into a URL: ") + scheme + "a b/w")
        << https;
    // The same HTTPS value with a good host and port passes, and a broken escape in the query is
    // no reason to refuse.
    EXPECT_EQ(build({method, proto, https, "HTTP_HOST=example.org:8080", "REQUEST_URI=/w?a=%zz"}),
              "");
  }
  // An empty host leaves the request URI alone to be judged.
  EXPECT_EQ(build({method, proto, "HTTP_HOST=", "REQUEST_URI=/a\tb"}),
            "cgi: failed to parse REQUEST_URI into a URL: /a\tb");
  EXPECT_EQ(build({method, proto, "HTTP_HOST=[::1]:80", "SCRIPT_NAME=/s", "QUERY_STRING=a=1"}), "");
}

TEST(UrlValid, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"", true},
      {"*", true},
      {"/cgi-bin/wicker.cgi?network=libera&auth=x%2By", true},
      {"/w?a=%zz&b=%", true},
      {"/w?a=b c", true},
      {"/my scripts/w/100%", true},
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
      {":w", false},
      {"1a:b", false},
  };
  for (const auto &[url, ok] : cases) EXPECT_EQ(ValidURL(url), ok) << url;
}

// Flattens a form into one comparable string. Expected strings list keys in sorted order and the
// values of one key in order of arrival: a=1&b=2&a=3 shows as [a=1][a=3][b=2].
std::string show(const Form &f) {
  std::string s;
  for (const auto &[k, vs] : f)
    for (const auto &v : vs) s += "[" + k + "=" + v + "]";
  return s;
}

TEST(FormQuery, Decoding) {
  // Splitting comes before decoding, so c%26d%3be is a single value, c&d;e. A pair with a broken
  // escape in its key or value is dropped alone, and its neighbours stay. Empty pieces between
  // separators are skipped, a key without = gets an empty value, and only the first = splits. The
  // last row gives its length, 6, because the zero byte would otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"a=1&b=2", "[a=1][b=2]"},
      {"a=1;b=2", "[a=1][b=2]"},
      {"a=1;b=2&c=3", "[a=1][b=2][c=3]"},
      {"a=x+y&b=%41%42c", "[a=x y][b=ABc]"},
      {"a+b%3D=c%26d%3be", "[a b==c&d;e]"},
      {"a=%2b+%2B", "[a=+ +]"},
      {"a=1&b=%zz&c=3", "[a=1][c=3]"},
      {"a=1&b=%4&c=3", "[a=1][c=3]"},
      {"a=1&b=%&c=3", "[a=1][c=3]"},
      {"a=1&%zz=x&c=3", "[a=1][c=3]"},
      {"&&a=1;;&b=2&", "[a=1][b=2]"},
      {"", ""},
      {"a&b=", "[a=][b=]"},
      {"=v", "[=v]"},
      {"a=1=2", "[a=1=2]"},
      {"a=1&b=2&a=3&a=", "[a=1][a=3][a=][b=2]"},
      {"a=%00%ff", std::string("[a=\0\xff]", 6)},
  };
  for (const auto &[q, want] : cases) {
    Form f;
    ParseQuery(q, f);
    EXPECT_EQ(show(f), want) << q;
  }
}

// Requests whose bodies come from a temporary file.
class FormBody : public ::testing::Test {
 protected:
  // Stays -1 until SetUp has opened the file. Requests made by body() borrow it, and TearDown
  // closes it.
  int fd = -1;

  // The name is removed at once; the open descriptor keeps the file alive, and nothing stays in
  // /tmp if a test crashes.
  void SetUp() override {
    char name[] = "/tmp/cgi_test.XXXXXX";
    fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
  }
  void TearDown() override { close(fd); }

  // A request with body b, announced as length bytes (-1: b's size).
  Request body(const std::string &method, const std::string &type, const std::string &b,
               int64_t length = -1) {
    Request r;
    // One file serves all requests of a test, so a longer earlier body must be cut off first.
    // pwrite does not move the file offset, and the previous parse has left it further on, hence
    // the seek back to 0. Calling this again overwrites the bytes of the earlier request, so that
    // one must be parsed before.
    EXPECT_EQ(ftruncate(fd, 0), 0);
    EXPECT_EQ(pwrite(fd, b.data(), b.size(), 0), (ssize_t)b.size());
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    r.body_fd = fd;
    r.method = method;
    r.content_type = type;
    // A length of 0 is passed on as 0, for the case of a body that is present but not announced.
    r.content_length = length < 0 ? (int64_t)b.size() : length;
    return r;
  }
};

const std::string urlencoded = "application/x-www-form-urlencoded";

TEST_F(FormBody, BodyBeforeQuery) {
  Request r = body("POST", urlencoded, "a=body&c=3;a=body2");
  r.query = "a=query&b=2";
  // FormValue returns the first value of a key, and values of a URL-encoded body are stored ahead
  // of those from the query. Both a values of the body therefore precede a=query in the list
  // below.
  EXPECT_EQ(FormValue(r, "a"), "body");
  EXPECT_TRUE(r.parsed);
  EXPECT_EQ(show(r.form), "[a=body][a=body2][a=query][b=2][c=3]");
  // A key that is absent gives an empty string, the same answer as a key with an empty value.
  EXPECT_EQ(FormValue(r, "missing"), "");
}

TEST_F(FormBody, BodyRead) {
  struct Case {
    std::string method, type;
    int64_t length;
    std::string want;
  };
  // The media type is compared without regard to case or parameters, but the method must match in
  // case: post reads no body. Length 3 takes just a=b out of a=body. Length 1000 meets the end of
  // the file after 6 bytes and still uses what came, unlike a truncated multipart body.
  const Case cases[] = {
      {"POST", urlencoded, -1, "[a=body][a=query]"},
      {"PUT", urlencoded, -1, "[a=body][a=query]"},
      {"PATCH", urlencoded, -1, "[a=body][a=query]"},
      {"POST", "Application/X-WWW-Form-URLEncoded; charset=utf-8", -1, "[a=body][a=query]"},
      {"POST", urlencoded, 0, "[a=query]"},
      {"POST", urlencoded, 3, "[a=b][a=query]"},
      {"POST", urlencoded, 1000, "[a=body][a=query]"},
      {"GET", urlencoded, -1, "[a=query]"},
      {"post", urlencoded, -1, "[a=query]"},
      {"POST", "text/plain", -1, "[a=query]"},
      {"POST", "", -1, "[a=query]"},
  };
  for (const auto &c : cases) {
    Request q = body(c.method, c.type, "a=body", c.length);
    q.query = "a=query";
    // Called for its side effect of filling q.form; the value itself is not needed.
    FormValue(q, "a");
    EXPECT_EQ(show(q.form), c.want) << c.method << " " << c.type << " " << c.length;
  }
}

TEST_F(FormBody, BodyLimit) {
  // 10 MiB, or 10485760 bytes. A body of exactly this size is accepted, and one byte more drops it
  // whole: even a=1 at its very start is gone, while the query is still parsed.
  const size_t limit = 10 << 20;
  std::string b = "a=1&b=";
  b.append(limit - b.size(), 'x');
  Request over = body("POST", urlencoded, b + "y");
  over.query = "q=1";
  EXPECT_EQ(FormValue(over, "q"), "1");
  EXPECT_EQ(FormValue(over, "a"), "");

  Request r = body("POST", urlencoded, b);
  r.query = "q=1";
  EXPECT_EQ(FormValue(r, "q"), "1");
  EXPECT_EQ(FormValue(r, "a"), "1");
  // The text a=1&b= takes 6 bytes of the body, so the value of b is the limit less 6.
  EXPECT_EQ(r.form["b"].at(0).size(), limit - 6);
}

// A body that arrives in small pieces is still read to its length.
TEST(FormPipe, BodyInPieces) {
  const std::string b = "a=1&text=hello+world&b=2";
  // Both decoders run over the same slow pipe, since each must cope with reads that return less
  // than asked for.
  for (const std::string &type : {urlencoded, std::string("multipart/form-data; boundary=b")}) {
    std::string sent = type == urlencoded
                           ? b
                           : "--b\r\nContent-Disposition: form-data; name=text\r\n\r\n"
                             "hello world\r\n--b--\r\n";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The writer needs its own thread because FormValue blocks in this one until the body is
    // complete. Single bytes with a pause between them make short reads likely. The lambda holds
    // sent and p by reference, so it must be joined before they go out of scope.
    std::thread writer([&] {
      for (char c : sent) {
        EXPECT_EQ(write(p[1], &c, 1), 1);
        usleep(200);
      }
      close(p[1]);
    });
    Request r;
    r.method = "POST";
    r.content_type = type;
    r.content_length = sent.size();
    r.body_fd = p[0];
    EXPECT_EQ(FormValue(r, "text"), "hello world") << type;
    // Joined before the read end is closed; a write to a pipe without a reader would raise SIGPIPE
    // and end the test program.
    writer.join();
    close(p[0]);
  }
}

// Makes one part with its opening delimiter. The final CRLF belongs to the delimiter that follows
// and not to the content, so the caller must append another part or --XyZ--.
std::string part(const std::string &disposition, const std::string &content) {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" +
         content + "\r\n";
}

const std::string multipart = "multipart/form-data; boundary=XyZ";

TEST_F(FormBody, MultipartAfterQuery) {
  Request r = body("POST", multipart,
                   part("form-data; name=\"a\"", "multi") +
                       part("form-data; name=\"b\"", "line1\r\nline2") + "--XyZ--\r\n");
  r.query = "a=query";
  // The order is the reverse of a URL-encoded body: here the query's value comes first and the
  // multipart value is added behind it. The line break inside b is kept, because only a break
  // followed by a delimiter ends a value.
  EXPECT_EQ(FormValue(r, "a"), "query");
  EXPECT_EQ(FormValue(r, "b"), "line1\r\nline2");
  EXPECT_EQ(show(r.form), "[a=query][a=multi][b=line1\r\nline2]");
}

TEST_F(FormBody, MultipartAnyMethod) {
  Request r = body("GET", "Multipart/Form-Data; charset=x; boundary=\"XyZ\"",
                   part("form-data; name=a", "multi") + "--XyZ--");
  // Multipart bodies are read for GET too, where URL-encoded ones are not. The boundary may be
  // quoted and follow other parameters, and the closing delimiter needs no line break after it.
  EXPECT_EQ(FormValue(r, "a"), "multi");
}

TEST_F(FormBody, MultipartFileIgnored) {
  // At 3 MiB the upload spans many reads and must be skipped up to its delimiter for the next part
  // to be found. A filename parameter marks a part as a file even when it is empty.
  std::string upload(3 << 20, 'f');
  Request r = body("POST", multipart,
                   part("form-data; name=\"up\"; filename=\"x.txt\"", upload) +
                       part("form-data; name=\"empty\"; filename=\"\"", "") +
                       part("form-data; name=\"a\"", "kept") + "--XyZ--\r\n");
  EXPECT_EQ(FormValue(r, "a"), "kept");
  EXPECT_EQ(show(r.form), "[a=kept]");
}

TEST_F(FormBody, MultipartTruncated) {
  std::string full = part("form-data; name=\"a\"", "multi") + "--XyZ--\r\n";
  // The first cut leaves --XyZ without its closing dashes, the second ends within the part's
  // headers, and the third leaves --X. A part that was already complete is discarded as well, so
  // only the query remains in the form.
  for (size_t cut : {full.size() - 4, full.size() / 2, size_t(3)}) {
    Request q = body("POST", multipart, full.substr(0, cut));
    q.query = "b=query";
    EXPECT_EQ(FormValue(q, "b"), "query") << cut;
    EXPECT_EQ(show(q.form), "[b=query]") << cut;
  }
  // A length short of the file's size also ends the body early.
  Request r = body("POST", multipart, full, full.size() - 5);
  // Reading stops at the announced length although the file goes on, so the closing delimiter is
  // never seen and a is not kept.
  EXPECT_EQ(FormValue(r, "a"), "");
}

TEST_F(FormBody, MultipartValueLimit) {
  const size_t limit = 10 << 20;
  std::string half(limit / 2, 'v');
  // The two values add up to exactly 10 MiB and that is already refused, so their sum must stay
  // below the limit. A URL-encoded body of exactly that size is accepted. The refusal drops both
  // values, not just the one that crosses the line.
  Request r = body(
      "POST", multipart,
      part("form-data; name=\"a\"", half) + part("form-data; name=\"b\"", half) + "--XyZ--\r\n");
  r.query = "q=1";
  EXPECT_EQ(FormValue(r, "q"), "1");
  EXPECT_EQ(show(r.form), "[q=1]");

  Form f;
  // One byte less in the second value brings the sum under the limit. ParseMultipart is called
  // directly here, so its own result can be checked.
  std::string under = part("form-data; name=\"a\"", half) +
                      part("form-data; name=\"b\"", half.substr(1)) + "--XyZ--\r\n";
  EXPECT_TRUE(ParseMultipart("XyZ", under, f));
  EXPECT_EQ(f["a"].at(0).size() + f["b"].at(0).size(), limit - 1);
}

TEST(FormMultipart, Parsing) {
  struct Case {
    std::string body;
    bool ok;
    std::string want;
  };
  // Lines may end in CRLF or a bare LF, and text before the first and after the closing delimiter
  // is ignored. A delimiter must start a line and be followed by nothing but blanks or the closing
  // dashes, so --bb, --b- and x--b are content. Parts that are not form-data, have no name or
  // carry filename* are skipped without an error. Without the closing --b-- the whole body fails,
  // however many parts were complete.
  const Case cases[] = {
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--", true, "[a=1]"},
      {"preamble\r\n--b\r\ncontent-disposition:form-data;name=\"a\"\r\n\r\n1\r\n--b--\r\nepilogue",
       true, "[a=1]"},
      {"--b\nContent-Disposition: form-data; name=a\n\n1\n--b\nContent-Disposition: form-data; "
       "name=a\n\n2\n--b--\n",
       true, "[a=1][a=2]"},
      {"--b  \r\nContent-Disposition: form-data; name=\"a\\\"q\"\r\n\r\n\r\n--b--", true,
       "[a\"q=]"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--bb\r\n--b-\r\n--b--", true,
       "[a=x\r\n--bb\r\n--b-]"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx--b\r\n--b--", true, "[a=x--b]"},
      {"--b\r\nContent-Disposition: attachment; name=a\r\n\r\n1\r\n--b--", true, ""},
      {"--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--", true, ""},
      {"--b\r\nContent-Disposition: form-data; filename*=UTF-8''x; name=a\r\n\r\n1\r\n--b--", true,
       ""},
      {"--b\r\nContent-Disposition: form-data;\r\n name=a\r\n\r\n1\r\n--b--", true, "[a=1]"},
      {"--b--", true, ""},
      {"", false, ""},
      {"no delimiter at all", false, ""},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b", false, ""},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\r\n", false, ""},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1", false, ""},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n", false, ""},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b\r\nContent-Disposition: "
       "form-data; name=c\r\n\r\n2",
       false, ""},
  };
  for (const auto &c : cases) {
    Form f;
    // A value set beforehand shows that parsing adds to the form, and that a failed parse leaves
    // it as it was. The key z sorts behind the names used in the rows, so it can simply be
    // appended to the expected text.
    f["z"] = {"kept"};
    EXPECT_EQ(ParseMultipart("b", c.body, f), c.ok) << c.body;
    EXPECT_EQ(show(f), c.want + "[z=kept]") << c.body;
  }
}

TEST(FormMultipart, DelimiterAcrossReads) {
  // The body is taken in 64 KiB pieces: the delimiter must be found however
  // it falls across them.
  const size_t piece = 64 << 10;
  const std::string head = "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n";
  // The head is 47 bytes, so the delimiter begins at offset 47 + n, which runs from 12 bytes
  // before the 65536 mark to 2 bytes after it. That puts the mark before, inside and after the 7
  // bytes of \r\n--b--.
  for (size_t n = piece - head.size() - 12; n <= piece - head.size() + 2; n++) {
    std::string v(n, 'v');
    // The value's own \r stands right before the delimiter's \r\n. A search that takes it for the
    // start of the delimiter must resume at the second \r, and the value must keep the first.
    v.back() = '\r';
    Form f;
    ASSERT_TRUE(ParseMultipart("b", head + v + "\r\n--b--", f)) << n;
    EXPECT_EQ(f["a"].at(0), v) << n;
  }
}

TEST(FormMultipart, HeaderLimit) {
  Form f;
  // This header's value alone is 64 KiB, which is over what a part's headers may take. The body is
  // otherwise well formed, so size is the only ground for refusal.
  std::string huge(64 << 10, 'h');
  EXPECT_FALSE(ParseMultipart(
      "b", "--b\r\nX-Big: " + huge + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--",
      f));
  EXPECT_TRUE(f.empty());
}

TEST(ResponseCanonicalKey, Table) {
  // The first letter and each letter after a dash become upper case and the rest lower case. A
  // digit or an underscore does not start a new word, so 1abc is unchanged and x_y becomes X_y.
  const std::pair<const char *, const char *> cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"cOnTeNt-tYpE", "Content-Type"},
      {"last-event-id", "Last-Event-Id"},
      {"x-a-b", "X-A-B"},
      {"a--b", "A--B"},
      {"-a", "-A"},
      {"1abc", "1abc"},
      {"", ""},
      {"x_y", "X_y"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CanonicalKey(in), want) << in;
}

// Records the writes to the output; fail decides each one's result.
std::vector<std::string> writes;
// While this is empty, a write succeeds in full. It is a global because sys::write is a plain
// function pointer and the function put there cannot carry state of its own.
std::function<ssize_t(size_t n)> result;

// Stands in for sys::write. A failed call is recorded as an empty string, so writes.size() counts
// attempts and not successes. A short write records only the bytes that were taken.
ssize_t recording(int fd, const void *b, size_t n) {
  EXPECT_EQ(fd, 7);
  ssize_t k = result ? result(n) : (ssize_t)n;
  writes.emplace_back((const char *)b, k > 0 ? k : 0);
  return k;
}

class ResponseWriter : public ::testing::Test {
 protected:
  Response w;
  // Read when the fixture is constructed, before SetUp replaces the pointer, so TearDown can put
  // the real function back.
  ssize_t (*saved)(int, const void *, size_t) = sys::write;

  void SetUp() override {
    writes.clear();
    result = nullptr;
    sys::write = recording;
    // The number that recording() checks for; nothing is opened under it, since no write reaches
    // the system.
    w.fd = 7;
  }
  void TearDown() override {
    sys::write = saved;
    // Some tests store a lambda that refers to their local counter, and it must not survive them.
    result = nullptr;
  }
};

TEST_F(ResponseWriter, HeadBytes) {
  SetHeader(w, "content-type", "text/plain");
  // The first Write sends the head at once and by itself, while the body waits in the buffer until
  // Complete.
  ASSERT_TRUE(Write(w, "OK\n"));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_TRUE(w.wroteHeader);
  EXPECT_EQ(Complete(w), "");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], "OK\n");
}

TEST_F(ResponseWriter, HeadFields) {
  SetHeader(w, "x-b", "old");
  // Replaces the value set as x-b, since both names have the same canonical form. Each CR and LF
  // turns into a space and the ends are trimmed, so \r\n in the middle leaves two spaces. This
  // keeps a value from starting a header line of its own.
  SetHeader(w, "X-B", " \t two\r\nlines\n\t ");
  SetHeader(w, "content-type", "text/event-stream");
  SetHeader(w, "a-z", "\r\n");
  w.header["X-Many"] = {"1", "2"};
  w.header["Xa"] = {"lower after upper"};
  EXPECT_EQ(w.header.count("X-B"), 1u);
  ASSERT_EQ(Complete(w), "");
  ASSERT_EQ(writes.size(), 1u);
  // Names are sorted by byte value, so X-Many comes before Xa because a dash is lower than a
  // letter. Several values of one name get a line each. Complete sends the head even if nothing
  // was written.
  EXPECT_EQ(writes[0],
            "Status: 200 OK\r\n"
            "A-Z: \r\n"
            "Content-Type: text/event-stream\r\n"
            "X-B: two  lines\r\n"
            "X-Many: 1\r\n"
            "X-Many: 2\r\n"
            "Xa: lower after upper\r\n"
            "\r\n");
}

TEST_F(ResponseWriter, EmptyFirstWriteSendsHead) {
  SetHeader(w, "Content-Type", "text/plain");
  ASSERT_TRUE(Write(w, ""));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  SetHeader(w, "Content-Type", "text/html");  // too late to matter
  EXPECT_EQ(Complete(w), "");
  EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ResponseWriter, Buffering) {
  // Gets the head out of the way, so that the indexes below count body writes only.
  ASSERT_TRUE(Write(w, ""));
  writes.clear();

  // The buffer holds 4096 bytes, and 4000 + 96 fills it. A full buffer is not sent until more data
  // needs the room.
  ASSERT_TRUE(Write(w, std::string(4000, 'a')));
  ASSERT_TRUE(Write(w, std::string(96, 'b')));  // fills the buffer exactly
  EXPECT_TRUE(writes.empty());
  ASSERT_TRUE(Write(w, "c"));  // no room: the full buffer goes out first
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::string(4000, 'a') + std::string(96, 'b'));

  // The buffer is topped up and sent, the rest waits in it.
  ASSERT_TRUE(Write(w, std::string(5000, 'd')));
  ASSERT_EQ(writes.size(), 2u);
  // The waiting c leaves room for 4095 of the 5000 bytes. Those go out with it, and 5000 - 4095 =
  // 905 stay behind.
  EXPECT_EQ(writes[1], "c" + std::string(4095, 'd'));
  EXPECT_EQ(w.n, 905u);

  Flush(w);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], std::string(905, 'd'));
  Flush(w);  // nothing buffered, nothing sent
  EXPECT_EQ(writes.size(), 3u);

  // A long write with the buffer empty goes straight out, whole.
  ASSERT_TRUE(Write(w, std::string(10000, 'e')));
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3], std::string(10000, 'e'));
  EXPECT_EQ(w.n, 0u);

  ASSERT_TRUE(Write(w, "tail"));
  EXPECT_EQ(writes.size(), 4u);
  EXPECT_EQ(Complete(w), "");
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[4], "tail");
}

TEST_F(ResponseWriter, StickyBrokenPipe) {
  SetHeader(w, "Content-Type", "text/event-stream");
  // Succeeds because the head is sent and these 8 bytes are only buffered; the failure shows at
  // the Flush.
  ASSERT_TRUE(Write(w, "data: 1\n"));
  result = [](size_t) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  Flush(w);
  EXPECT_EQ(w.err, "write /dev/stdout: broken pipe");
  EXPECT_EQ(w.n, 8u);  // the unsent bytes stay
  size_t tries = writes.size();
  result = nullptr;  // the output would work again, but the error sticks
  EXPECT_FALSE(Write(w, "data: 2\n"));
  EXPECT_FALSE(Write(w, ""));
  EXPECT_FALSE(Write(w, std::string(9000, 'x')));
  Flush(w);
  // Complete reports the first error again and does not try to send the 8 bytes, as the unchanged
  // count of attempts shows.
  EXPECT_EQ(Complete(w), "write /dev/stdout: broken pipe");
  EXPECT_EQ(writes.size(), tries);
}

TEST_F(ResponseWriter, HeadWriteFails) {
  result = [](size_t) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  SetHeader(w, "Content-Type", "text/plain");
  // The first Write fails with the head, and from then on neither the head nor the body is tried
  // again.
  EXPECT_FALSE(Write(w, "OK\n"));
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(Complete(w), "write /dev/stdout: broken pipe");
  EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ResponseWriter, LongWriteFails) {
  ASSERT_TRUE(Write(w, ""));
  result = [](size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  // With the buffer empty, 5000 bytes go straight to the output, so this Write reports the failure
  // itself rather than a later Flush.
  EXPECT_FALSE(Write(w, std::string(5000, 'x')));
  EXPECT_EQ(w.err, "write /dev/stdout: no space left on device");
}

// A reader that leaves in the middle of a write: the pipe takes part of it,
// the rest then fails with the error that counts.
TEST_F(ResponseWriter, ShortWriteIsContinuedUntilTheRealError) {
  ASSERT_TRUE(Write(w, ""));
  ASSERT_TRUE(Write(w, "abcdef"));
  int calls = 0;
  result = [&calls](size_t n) -> ssize_t {
    // The first call takes 4 of the 6 bytes, and the second is given the remaining ef and fails.
    if (calls++ == 0) return n - 2;
    errno = EPIPE;
    return -1;
  };
  Flush(w);
  EXPECT_EQ(w.err, "write /dev/stdout: broken pipe");
  EXPECT_FALSE(Write(w, "x"));
  EXPECT_EQ(Complete(w), "write /dev/stdout: broken pipe");
  // The three attempts are the head, abcd and the failed ef. The calls after the failure add none.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], "abcd");  // then "ef" was tried and failed
}

TEST_F(ResponseWriter, ShortWritesAddUpToTheWhole) {
  ASSERT_TRUE(Write(w, ""));
  // At most 1000 bytes per call, so the 5000 need five calls, each starting where the last one
  // stopped.
  result = [](size_t n) -> ssize_t { return n > 1000 ? 1000 : n; };
  std::string big(5000, 'y');
  EXPECT_TRUE(Write(w, big));
  EXPECT_EQ(Complete(w), "");
  std::string sent;
  // Starts at 1 because the first entry is the head.
  for (size_t i = 1; i < writes.size(); i++) sent += writes[i];
  EXPECT_EQ(sent, big);
}

TEST_F(ResponseWriter, InterruptedWriteRetried) {
  int calls = 0;
  result = [&calls](size_t n) -> ssize_t {
    if (calls++ == 0) {
      errno = EINTR;
      return -1;
    }
    return n;
  };
  SetHeader(w, "Content-Type", "text/plain");
  ASSERT_TRUE(Write(w, "OK\n"));
  EXPECT_EQ(Complete(w), "");
  // The interrupted attempt left an empty entry at index 0. The head is then sent again from its
  // start, and the body follows as the third write.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(writes[2], "OK\n");
}

}  // namespace
