#include "response.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "sys.h"

namespace {

TEST(ResponseCanonicalKey, Table) {
  // A letter is raised at the start and after a hyphen, and lowered elsewhere. An underscore
  // starts no new word, so x_y becomes X_y.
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
std::function<ssize_t(size_t n)> result;

ssize_t recording(int fd, const void *b, size_t n) {
  EXPECT_EQ(fd, 7);
  ssize_t k = result ? result(n) : (ssize_t)n;
  // Just the bytes taken are kept, and a failed attempt is kept as an empty string. The size of
  // writes thus counts attempts, not successes.
  writes.emplace_back((const char *)b, k > 0 ? k : 0);
  return k;
}

class ResponseWriter : public ::testing::Test {
 protected:
  Response w;
  // This is read when the fixture is constructed, before SetUp swaps the pointer, so it holds the
  // real function for TearDown to put back.
  ssize_t (*saved)(int, const void *, size_t) = sys::raw::write;

  void SetUp() override {
    writes.clear();
    result = nullptr;
    sys::raw::write = recording;
    w.fd = 7;
  }
  void TearDown() override {
    sys::raw::write = saved;
    // Some tests store a lambda that refers to a local counter, which is gone by now.
    result = nullptr;
  }
};

TEST_F(ResponseWriter, HeadBytes) {
  SetHeader(w, "content-type", "text/plain");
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
  // SetHeader replaces the value set as x-b, since both names have the same canonical form. Each
  // CR or LF becomes a space and the ends are trimmed, so the value is sent as two, two spaces,
  // lines.
  SetHeader(w, "X-B", " \t two\r\nlines\n\t ");
  SetHeader(w, "content-type", "text/event-stream");
  SetHeader(w, "a-z", "\r\n");
  w.header["X-Many"] = {"1", "2"};
  // Fields go out in byte order, and the hyphen sorts before a, which puts X-Many ahead of Xa.
  w.header["Xa"] = {"lower after upper"};
  EXPECT_EQ(w.header.count("X-B"), 1u);
  ASSERT_EQ(Complete(w), "");
  ASSERT_EQ(writes.size(), 1u);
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
  const size_t size = sizeof w.buf;
  ASSERT_TRUE(Write(w, ""));
  writes.clear();

  ASSERT_TRUE(Write(w, std::string(size - 96, 'a')));
  ASSERT_TRUE(Write(w, std::string(96, 'b')));  // fills the buffer exactly
  EXPECT_TRUE(writes.empty());
  ASSERT_TRUE(Write(w, "c"));  // no room: the full buffer goes out first
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], std::string(size - 96, 'a') + std::string(96, 'b'));

  // The buffer is topped up and sent, the rest waits in it.
  ASSERT_TRUE(Write(w, std::string(size + 904, 'd')));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], std::string("c") + std::string(size - 1, 'd'));
  EXPECT_EQ(w.n, 905u);

  Flush(w);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], std::string(905, 'd'));
  Flush(w);  // nothing buffered, nothing sent
  EXPECT_EQ(writes.size(), 3u);

  // A long write with the buffer empty goes straight out, whole.
  ASSERT_TRUE(Write(w, std::string(size + 5000, 'e')));
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3], std::string(size + 5000, 'e'));
  EXPECT_EQ(w.n, 0u);

  ASSERT_TRUE(Write(w, "tail"));
  EXPECT_EQ(writes.size(), 4u);
  EXPECT_EQ(Complete(w), "");
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[4], "tail");
}

// A text that fits the buffer alone but not behind what it holds sends what
// it holds first, so that the text goes out whole in the next write.
TEST_F(ResponseWriter, FitKeepsATextForOneWrite) {
  const size_t size = sizeof w.buf;
  struct Case {
    size_t held, text;
    bool flushed;
  };
  const Case cases[] = {
      {size - 10, 10, false},  // fits behind
      {size - 10, 11, true},
      {1, size, true},
      {1, size + 1, false},  // fits nowhere: written in pieces anyway
      {0, size, false},
  };
  ASSERT_TRUE(Write(w, ""));
  for (const auto &c : cases) {
    writes.clear();
    ASSERT_TRUE(Write(w, std::string(c.held, 'h')));
    Fit(w, c.text);
    EXPECT_EQ(writes.size(), c.flushed ? 1u : 0u) << c.held << " " << c.text;
    EXPECT_EQ(w.n, c.flushed ? 0 : c.held);
    Flush(w);
  }
}

TEST_F(ResponseWriter, StickyBrokenPipe) {
  SetHeader(w, "Content-Type", "text/event-stream");
  // This Write succeeds because the bytes are merely buffered; the failure shows at the Flush.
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
  EXPECT_EQ(Complete(w), "write /dev/stdout: broken pipe");
  EXPECT_EQ(writes.size(), tries);
}

TEST_F(ResponseWriter, HeadWriteFails) {
  result = [](size_t) -> ssize_t {
    errno = EPIPE;
    return -1;
  };
  SetHeader(w, "Content-Type", "text/plain");
  EXPECT_FALSE(Write(w, "OK\n"));
  // The one attempt is the head. The body is not tried after it, and Complete reports the error
  // without a retry.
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
  EXPECT_FALSE(Write(w, std::string(sizeof w.buf + 1000, 'x')));
  EXPECT_EQ(w.err, "write /dev/stdout: no space left on device");
}

// A reader that leaves in the middle of a write: the pipe takes part of it,
// the rest then fails with the error that counts.
TEST_F(ResponseWriter, ShortWriteIsContinuedUntilTheRealError) {
  ASSERT_TRUE(Write(w, ""));
  ASSERT_TRUE(Write(w, "abcdef"));
  int calls = 0;
  result = [&calls](size_t n) -> ssize_t {
    // The first call takes 4 of the 6 bytes. Counting the head and the failed try for ef, that
    // makes three records.
    if (calls++ == 0) return n - 2;
    errno = EPIPE;
    return -1;
  };
  Flush(w);
  EXPECT_EQ(w.err, "write /dev/stdout: broken pipe");
  EXPECT_FALSE(Write(w, "x"));
  EXPECT_EQ(Complete(w), "write /dev/stdout: broken pipe");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], "abcd");  // then "ef" was tried and failed
}

TEST_F(ResponseWriter, ShortWritesAddUpToTheWhole) {
  ASSERT_TRUE(Write(w, ""));
  result = [](size_t n) -> ssize_t { return n > 1000 ? 1000 : n; };
  std::string big(5000, 'y');
  EXPECT_TRUE(Write(w, big));
  EXPECT_EQ(Complete(w), "");
  std::string sent;
  // Record 0 is the head, so the body starts at 1.
  for (size_t i = 1; i < writes.size(); i++) sent += writes[i];
  EXPECT_EQ(sent, big);
}

TEST_F(ResponseWriter, InterruptedWriteRetried) {
  int calls = 0;
  result = [&calls](size_t n) -> ssize_t {
    // The interrupted try for the head leaves an empty record 0, and the head follows whole as
    // record 1. No error is kept.
    if (calls++ == 0) {
      errno = EINTR;
      return -1;
    }
    return n;
  };
  SetHeader(w, "Content-Type", "text/plain");
  ASSERT_TRUE(Write(w, "OK\n"));
  EXPECT_EQ(Complete(w), "");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(writes[2], "OK\n");
}

}  // namespace
