/*
 * Feeds server lines to a `Network` and checks what it remembers, mainly through `state()`, the
 * lines that open a new log file. Those lines are themselves in the server's format, so the main
 * test feeds them to a second `Network` and expects the same state back. The other tests flood it
 * with joins to check its bounds and compare names under two case mappings.
 */
#include "network.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The state with each 353 list in one order: members are kept by hash.
std::vector<std::string> sorted(std::vector<std::string> state) {
  for (auto &l : state) {
    if (l.find(" 353 ") == l.npos) continue;
    // The line's own leading colon has no blank before it, so the first " :" is where the names
    // start.
    size_t colon = l.find(" :") + 2;
    std::vector<std::string> names;
    for (size_t i = colon; i <= l.size();) {
      size_t sp = std::min(l.find(' ', i), l.size());
      names.push_back(l.substr(i, sp - i));
      i = sp + 1;
    }
    std::sort(names.begin(), names.end());
    l.resize(colon);
    // Leaves a blank after the last name, which does no harm as both sides of the comparison pass
    // through here.
    for (auto &n : names) l += n + " ";
  }
  return state;
}

// All lines arrive at one fixed time, which comes back in the 333 line of a topic set by TOPIC.
void feed(Network &net, const std::vector<std::string> &lines) {
  for (const auto &l : lines) net.received(irc::parse(l), 1714550400);
}

// What a day on a network leaves true: the head of the next log file.
const std::vector<std::string> kDay = {
    ":srv 001 wanda :Welcome to the network, wanda",
    ":srv 005 wanda PREFIX=(qov)~@+ CHANMODES=beI,k,l,imnst CASEMAPPING=rfc1459 :are supported",
    ":srv CAP wanda ACK :away-notify account-notify extended-join",
    ":wanda!w@h.example JOIN #bar wanda :Wanda",
    ":srv 332 wanda #bar :a topic",
    ":srv 333 wanda #bar otto!o@h 1714550000",
    ":srv 353 wanda = #bar :wanda @otto +carol",
    ":srv 366 wanda #bar :End of /NAMES list.",
    ":srv 324 wanda #bar +ntk key",
    ":dave!d@h JOIN #bar dave :Dave",
    ":otto!o@h MODE #bar +v-o+l dave carol 50",
    ":otto!o@h MODE #bar +o carol",
    ":carol!c@h AWAY :lunch",
    ":otto!o@h ACCOUNT otto",
    ":eve!e@h JOIN #bar * :Eve",
    ":eve!e@h NICK :{Eve}",
    ":dave!d@h PART #bar :bye",
    ":wanda!w@h.example JOIN #baz",
    ":srv 353 wanda @ #baz :@wanda [Eve]",
    ":srv 366 wanda #baz :End of /NAMES list.",
    ":otto!o@h TOPIC #baz :set later",
    ":wanda!w@h.example JOIN #left",
    ":wanda!w@h.example PART #left",
    ":srv 306 wanda :You have been marked as being away",
    ":srv MARKREAD #bar timestamp=2024-05-01T08:00:00.000Z",
    ":srv MARKREAD #bar timestamp=2024-05-01T07:00:00.000Z",
    ":wanda!w@h.example NICK :wanda_",
};

TEST(Network, TheStateHoldsWhatIsTrueAndReplaysToItself) {
  Network net("wanda", {});
  net.server = "srv";
  feed(net, kDay);
  auto state = net.state();
  // The change to wanda_ shows in the target of every stored reply, but the welcome text keeps the
  // old nick. Modes are merged from two lines: +ntk with its key and the later +l 50 become "+klnt
  // key 50". The older MARKREAD does not move the mark back.
  const std::vector<std::string> expected = {
      ":srv 001 wanda_ :Welcome to the network, wanda",
      ":srv 005 wanda_ PREFIX=(qov)~@+ CHANMODES=beI,k,l,imnst CASEMAPPING=rfc1459 :are supported",
      ":srv CAP wanda_ ACK :away-notify account-notify extended-join",
      ":srv 306 wanda_ :You have been marked as being away",
      ":wanda_!w@h.example JOIN #bar",
      ":srv 332 wanda_ #bar :a topic",
      ":srv 333 wanda_ #bar otto!o@h 1714550000",
      ":srv 324 wanda_ #bar +klnt key 50",
      ":wanda_!w@h.example JOIN #baz",
      ":srv 332 wanda_ #baz :set later",
      ":srv 333 wanda_ #baz otto!o@h 1714550400",
      ":srv 366 wanda_ #baz :End of /NAMES list.",
      ":carol!c@h AWAY :lunch",
      ":otto!o@h ACCOUNT otto",
      ":srv MARKREAD #bar timestamp=2024-05-01T08:00:00.000Z",
  };
  // Looks for each line anywhere in the state; order and completeness are left to the replay
  // below.
  for (const auto &l : expected)
    EXPECT_NE(std::find(state.begin(), state.end(), l), state.end()) << l;
  // The nick lists, whatever their order.
  auto names = [&](const std::string &chan) {
    std::vector<std::string> v;
    std::string head = ":srv 353 wanda_ ";
    for (auto &l : state)
      if (l.starts_with(head) && l.find(" " + chan + " :") != l.npos) {
        std::string list = l.substr(l.find(" :") + 2);
        // Going on while `i` equals the size turns a blank at the end into an empty name, so the
        // comparisons below also fail on a list with a stray blank.
        for (size_t i = 0; i <= list.size();) {
          size_t sp = std::min(list.find(' ', i), list.size());
          v.push_back(list.substr(i, sp - i));
          i = sp + 1;
        }
      }
    std::sort(v.begin(), v.end());
    return v;
  };
  // carol entered with +, lost an @ she did not have and was then given one, so she holds both
  // marks; dave got a voice but left.
  EXPECT_EQ(names("#bar"), (std::vector<std::string>{"@+carol", "@otto", "wanda_", "{Eve}"}));
  // [Eve] is {Eve} by rfc1459's rules.
  EXPECT_EQ(names("#baz"), (std::vector<std::string>{"@wanda_", "{Eve}"}));
  EXPECT_TRUE(std::none_of(state.begin(), state.end(), [](auto &l) { return l.find("#left") != l.npos; }));

  // A page that reads only the head knows all of it: the head applied to
  // nothing gives the same head.
  Network fresh("wanda", {});
  fresh.server = "srv";
  feed(fresh, state);
  EXPECT_EQ(sorted(fresh.state()), sorted(state));
}

// A hostile server cannot make the process keep more than its bounds, and
// each JOIN costs a lookup, not a scan.
TEST(Network, ChannelsAndMembersAreBounded) {
  Network net("wanda", {"#a"});
  net.server = "srv";
  feed(net, {":srv 001 wanda :Welcome", ":srv 005 wanda CHANLIMIT=#:120 :are supported"});
  for (int i = 0; i < 100000; i++)
    net.received(irc::parse(":wanda!w@h JOIN #c" + std::to_string(i)), 0);
  auto joins = net.rejoin();
  size_t named = 0;
  for (auto &l : joins) {
    EXPECT_LE(l.size(), irc::kLineMax);
    // Channels in a JOIN are separated by commas, so two commas mean three channels.
    named += std::count(l.begin(), l.end(), ',') + 1;
  }
  EXPECT_EQ(named, 120u);
  for (int i = 0; i < 100000; i++)
    net.received(irc::parse(":u" + std::to_string(i) + "!u@h JOIN #c1"), 0);
  size_t members = 0;
  for (auto &l : net.state())
    if (l.find(" 353 ") != l.npos) members += std::count(l.begin(), l.end(), ' ') - 4;
  EXPECT_EQ(members, kMaxMembers);
}

TEST(Network, NamesCompareByTheServersCaseRules) {
  Network net("wanda", {});
  // The nick given at construction gives way to the one the server's 001 addresses. No CASEMAPPING
  // has come yet, so [ and { count as the same letter until the 005 below says ascii.
  feed(net, {":srv 001 [wanda] :Welcome"});
  EXPECT_TRUE(net.same("[WANDA]", "{wanda}"));
  EXPECT_TRUE(net.isme("{Wanda}!w@h"));
  feed(net, {":srv 005 [wanda] CASEMAPPING=ascii :are supported"});
  EXPECT_FALSE(net.same("[wanda]", "{wanda}"));
  EXPECT_TRUE(net.same("WANDA", "wanda"));
}

}  // namespace
