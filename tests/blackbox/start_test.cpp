#include <gtest/gtest.h>

#include "harness.h"

// Outside a web server there is no CGI environment: one fatal line, nothing on
// standard output.
TEST(Start, NoCgiEnvironment) {
  Tree t;
  Result r = run(t.root, {"PATH=/usr/bin:/bin", "TZ=UTC"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with(" cgi: no REQUEST_METHOD in environment\n")) << r.err;
  EXPECT_EQ(r.err.size(), std::string("2015/03/07 09:05:02 cgi: no REQUEST_METHOD in environment\n").size());
}
