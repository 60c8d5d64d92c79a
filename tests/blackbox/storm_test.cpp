// Many browsers sending commands at once for several seconds while the
// connection process takes (reads and removes) the files as they appear:
// every command must arrive exactly once, whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "harness.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Takes every "cgi.<n>" file as the connection process does; other names
// (a writer's temporary dot name) are not its business.
struct Consumer {
  std::string outq;
  std::vector<std::string> taken;
  std::string bad;

  static bool commandname(const char *n) {
    if (std::strncmp(n, "cgi.", 4) != 0 || !n[4]) return false;
    for (const char *p = n + 4; *p; p++)
      if (!isdigit((unsigned char)*p)) return false;
    return true;
  }

  void sweep() {
    DIR *d = opendir(outq.c_str());
    if (!d) {
      bad = "opendir failed";
      return;
    }
    while (dirent *e = readdir(d)) {
      if (!commandname(e->d_name)) continue;
      std::string path = outq + "/" + e->d_name;
      std::string content = readfile(path);
      if (::unlink(path.c_str()) != 0) bad = "unlink " + path;
      taken.push_back(content);
    }
    closedir(d);
  }

};

// What was sent but not taken, and taken but not sent (a duplicate, a torn
// file), both sorted; the first of each, cut short.
std::string difference(const std::vector<std::string> &sent, const std::vector<std::string> &taken) {
  std::vector<std::string> lost, extra;
  std::set_difference(sent.begin(), sent.end(), taken.begin(), taken.end(), std::back_inserter(lost));
  std::set_difference(taken.begin(), taken.end(), sent.begin(), sent.end(), std::back_inserter(extra));
  auto first = [](const std::vector<std::string> &v) {
    return v.empty() ? std::string("-") : std::string(v[0], 0, 60);
  };
  return std::to_string(lost.size()) + " lost (" + first(lost) + "...), " +
         std::to_string(extra.size()) + " not sent (" + first(extra) + "...)";
}

}  // namespace

TEST(Storm, EveryConcurrentCommandArrivesOnceWhole) {
  Tree t;
  std::string dir = t.net("default", "tok");
  Consumer c;
  c.outq = t.path(dir + "/outq");
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (!stop) {
      c.sweep();
      std::this_thread::sleep_for(200us);
    }
    c.sweep();
  });

  const int kSenders = 12;
  const auto until = steady_clock::now() + 3s;
  std::mutex mu;
  std::vector<std::string> sent, answers;
  std::vector<std::thread> senders;
  for (int k = 0; k < kSenders; k++) {
    senders.emplace_back([&, k] {
      std::mt19937 rng(k);
      for (int j = 0; steady_clock::now() < until; j++) {
        // Unique, of any length, with percent signs to be copied as they are.
        std::string text = "storm " + std::to_string(k) + " " + std::to_string(j) + " ";
        text += std::string(rng() % 3000, "x%y "[rng() % 4]);
        std::string form = "auth=tok&type=command&target=%23storm&text=" + urlencode(text);
        Result r = j % 2 ? run(t.root, postenv(form), form) : run(t.root, cgienv(form));
        std::lock_guard<std::mutex> l(mu);
        sent.push_back("PRIVMSG #storm :" + text + "\n");
        if (r.out != kPlainHead + "OK\n" || r.status != 0 || !r.err.empty())
          answers.push_back(r.out + r.err);
      }
    });
  }
  for (auto &s : senders) s.join();
  stop = true;
  consumer.join();

  EXPECT_TRUE(answers.empty()) << answers.size() << " answers other than OK, the first: "
                              << answers[0];
  EXPECT_EQ(c.bad, "");
  std::sort(sent.begin(), sent.end());
  std::sort(c.taken.begin(), c.taken.end());
  EXPECT_TRUE(sent == c.taken) << sent.size() << " commands sent, " << c.taken.size()
                               << " files taken: " << difference(sent, c.taken);
  EXPECT_TRUE(std::filesystem::is_empty(c.outq));
  std::printf("%zu commands from %d senders\n", sent.size(), kSenders);
}
