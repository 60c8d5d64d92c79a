/*
 * Checks how form values are found in a query, a URL-encoded body and a multipart body. QueryValue
 * and ParseMultipart are given strings directly, while FormValue gets a Request whose body sits in
 * a temporary file or a pipe. Several names are asked of one Request without rewinding its
 * descriptor, so what was read has to stay in the Request. A URL-encoded body wins over the query,
 * the query wins over a multipart body, and a body that is refused leaves the query working.
 */
#include "form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

std::string show(const Form &f) {
  std::string s;
  for (const auto &[k, vs] : f)
    for (const auto &v : vs) s += "[" + k + "=" + v + "]";
  return s;
}

// The first pair under a name, decoded; a pair with a malformed escape does
// not count.
TEST(FormQuery, Decoding) {
  struct Case {
    std::string q, name;
    bool found;
    std::string want;
  };
  // Pairs are split before escapes are decoded, so c%26d%3be is one value, c&d;e, and not three
  // pieces. The first = ends the name, hence a=1=2 yields 1=2. The last row passes a length
  // because the literal would otherwise end at its NUL byte.
  const Case cases[] = {
      {"a=1&b=2", "b", true, "2"},
      {"a=1;b=2", "b", true, "2"},
      {"a=1;b=2&c=3", "c", true, "3"},
      {"a=x+y&b=%41%42c", "a", true, "x y"},
      {"a=x+y&b=%41%42c", "b", true, "ABc"},
      {"a+b%3D=c%26d%3be", "a b=", true, "c&d;e"},
      {"a=%2b+%2B", "a", true, "+ +"},
      {"a=1&b=%zz&c=3", "b", false, ""},
      {"a=1&b=%4&c=3", "b", false, ""},
      {"a=1&b=%&c=3", "b", false, ""},
      {"a=1&b=%&c=3", "c", true, "3"},
      {"b=%zz&b=2", "b", true, "2"},
      {"%zz=x&%7a%7a=y", "zz", true, "y"},
      {"&&a=1;;&b=2&", "b", true, "2"},
      {"", "", false, ""},
      {"a&b=", "a", true, ""},
      {"a&b=", "b", true, ""},
      {"=v", "", true, "v"},
      {"a=1=2", "a", true, "1=2"},
      {"a=1&b=2&a=3&a=", "a", true, "1"},
      {"A=1", "a", false, ""},
      {"a=%00%ff", "a", true, std::string("\0\xff", 2)},
  };
  for (const auto &c : cases) {
    std::string v;
    EXPECT_EQ(QueryValue(c.q, c.name, v), c.found) << c.q << " " << c.name;
    if (c.found) {
      EXPECT_EQ(v, c.want) << c.q << " " << c.name;
    }
  }
}

// Requests whose bodies come from a temporary file.
class FormBody : public ::testing::Test {
 protected:
  int fd = -1;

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
    // The requests of a test share one descriptor. Without the cut, a shorter body would keep the
    // tail of a longer one, and without the seek, reading would start where the last request
    // stopped. A Request must therefore be used up before the next call.
    EXPECT_EQ(ftruncate(fd, 0), 0);
    EXPECT_EQ(pwrite(fd, b.data(), b.size(), 0), (ssize_t)b.size());
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    r.body_fd = fd;
    r.method = method;
    r.content_type = type;
    r.content_length = length < 0 ? (int64_t)b.size() : length;
    return r;
  }
};

const std::string urlencoded = "application/x-www-form-urlencoded";

TEST_F(FormBody, BodyBeforeQuery) {
  Request r = body("POST", urlencoded, "a=body&c=3;a=body2");
  r.query = "a=query&b=2";
  EXPECT_EQ(FormValue(r, "a"), "body");
  EXPECT_TRUE(r.parsed);
  EXPECT_EQ(FormValue(r, "b"), "2");
  EXPECT_EQ(FormValue(r, "c"), "3");
  EXPECT_EQ(FormValue(r, "missing"), "");
}

TEST_F(FormBody, BodyRead) {
  struct Case {
    std::string method, type;
    int64_t length;
    std::string want;
  };
  // Length 3 cuts a=body down to a=b, while length 1000 runs past the end of the file, which just
  // ends the body. The method is compared with case, the type without it and apart from its
  // parameters.
  const Case cases[] = {
      {"POST", urlencoded, -1, "body"},
      {"PUT", urlencoded, -1, "body"},
      {"PATCH", urlencoded, -1, "body"},
      {"POST", "Application/X-WWW-Form-URLEncoded; charset=utf-8", -1, "body"},
      {"POST", urlencoded, 0, "query"},
      {"POST", urlencoded, 3, "b"},
      {"POST", urlencoded, 1000, "body"},
      {"GET", urlencoded, -1, "query"},
      {"post", urlencoded, -1, "query"},
      {"POST", "text/plain", -1, "query"},
      {"POST", "", -1, "query"},
  };
  for (const auto &c : cases) {
    Request q = body(c.method, c.type, "a=body", c.length);
    q.query = "a=query";
    EXPECT_EQ(FormValue(q, "a"), c.want) << c.method << " " << c.type << " " << c.length;
  }
}

TEST_F(FormBody, BodyLimit) {
  const size_t limit = 10 << 20;
  // The prefix has 6 bytes, so b is filled to exactly 10 MiB and the first request is one byte
  // longer. That byte costs the whole body: even the a=1 at its start is not found.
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
  EXPECT_EQ(FormValue(r, "b").size(), limit - 6);
}

// A body that arrives in small pieces is still read to its length.
TEST(FormPipe, BodyInPieces) {
  const std::string b = "a=1&text=hello+world&b=2";
  for (const std::string &type : {urlencoded, std::string("multipart/form-data; boundary=b")}) {
    std::string sent = type == urlencoded
                           ? b
                           : "--b\r\nContent-Disposition: form-data; name=text\r\n\r\n"
                             "hello world\r\n--b--\r\n";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The thread uses sent and p by reference, so it must be joined before they go out of scope.
    // The pauses make short reads likely, and these must not pass for the end of the body.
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
    writer.join();
    close(p[0]);
  }
}

std::string part(const std::string &disposition, const std::string &content) {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" +
         content + "\r\n";
}

const std::string multipart = "multipart/form-data; boundary=XyZ";

TEST_F(FormBody, MultipartAfterQuery) {
  // The form keeps the multipart a although the query's value is returned, and it takes in nothing
  // from the query. The CRLF inside b stays, as no delimiter follows it.
  Request r = body("POST", multipart,
                   part("form-data; name=\"a\"", "multi") +
                       part("form-data; name=\"b\"", "line1\r\nline2") + "--XyZ--\r\n");
  r.query = "a=query";
  EXPECT_EQ(FormValue(r, "a"), "query");
  EXPECT_EQ(FormValue(r, "b"), "line1\r\nline2");
  EXPECT_EQ(show(r.form), "[a=multi][b=line1\r\nline2]");
}

TEST_F(FormBody, MultipartAnyMethod) {
  Request r = body("GET", "Multipart/Form-Data; charset=x; boundary=\"XyZ\"",
                   part("form-data; name=a", "multi") + "--XyZ--");
  EXPECT_EQ(FormValue(r, "a"), "multi");
}

TEST_F(FormBody, MultipartFileIgnored) {
  std::string upload(3 << 20, 'f');
  // A filename parameter makes a part a file, even when the name is empty. The parse must get past
  // the 3 MiB upload to reach a.
  Request r = body("POST", multipart,
                   part("form-data; name=\"up\"; filename=\"x.txt\"", upload) +
                       part("form-data; name=\"empty\"; filename=\"\"", "") +
                       part("form-data; name=\"a\"", "kept") + "--XyZ--\r\n");
  EXPECT_EQ(FormValue(r, "a"), "kept");
  EXPECT_EQ(show(r.form), "[a=kept]");
}

TEST_F(FormBody, MultipartTruncated) {
  std::string full = part("form-data; name=\"a\"", "multi") + "--XyZ--\r\n";
  // full has 93 bytes. Cut to 89 it ends in --XyZ without the closing dashes, at 46 inside the
  // disposition header, at 3 inside the first delimiter. In the first case part a is complete, yet
  // it is dropped too.
  for (size_t cut : {full.size() - 4, full.size() / 2, size_t(3)}) {
    Request q = body("POST", multipart, full.substr(0, cut));
    q.query = "b=query";
    EXPECT_EQ(FormValue(q, "b"), "query") << cut;
    EXPECT_EQ(show(q.form), "") << cut;
  }
  // A length short of the file's size also ends the body early.
  Request r = body("POST", multipart, full, full.size() - 5);
  EXPECT_EQ(FormValue(r, "a"), "");
}

TEST_F(FormBody, MultipartValueLimit) {
  const size_t limit = 10 << 20;
  // Two halves make exactly 10 MiB and are refused, while one byte less passes. The limit is on
  // the values, not on the body: with its headers, the accepted body is itself longer than 10 MiB.
  std::string half(limit / 2, 'v');
  Request r = body(
      "POST", multipart,
      part("form-data; name=\"a\"", half) + part("form-data; name=\"b\"", half) + "--XyZ--\r\n");
  r.query = "q=1";
  EXPECT_EQ(FormValue(r, "q"), "1");
  EXPECT_EQ(show(r.form), "");

  Form f;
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
  // A delimiter must start a line and be followed by nothing but blanks, so x--b and --bb stay in
  // the value. The line break before it is not part of the value. Parts that are no form fields
  // are skipped without an error, but a missing --b-- fails the parse.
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
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\nv\n--b \t x\r\n--b--", true,
       "[a=v\n--b \t x]"},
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
    // This entry must survive success and failure alike, and a failed parse may not add even the
    // parts it had completed.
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
  // head has 47 bytes, so the value ends between 12 bytes before the edge and 2 bytes after it.
  // The 7 closing bytes first lie before the edge, then straddle it, and finally start behind it.
  for (size_t n = piece - head.size() - 12; n <= piece - head.size() + 2; n++) {
    std::string v(n, 'v');
    v.back() = '\r';
    Form f;
    ASSERT_TRUE(ParseMultipart("b", head + v + "\r\n--b--", f)) << n;
    EXPECT_EQ(f["a"].at(0), v) << n;
  }
}

TEST(FormMultipart, HeaderLimit) {
  Form f;
  std::string huge(64 << 10, 'h');
  EXPECT_FALSE(ParseMultipart(
      "b", "--b\r\nX-Big: " + huge + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--",
      f));
  EXPECT_TRUE(f.empty());
}

}  // namespace
