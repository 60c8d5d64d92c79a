// What is known of the network: the own nick and mask, the server's
// settings, the capabilities, the channels (keys, topics, modes, members
// with their prefixes), the users' away states and accounts, and the read
// markers. The rejoin after a reconnect and the state at the head of each
// log file are made of it. Every part is bounded, and looked up by hash.
#pragma once
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "message.h"

// The most channels kept when the server names no CHANLIMIT (and the most
// whatever it names), the most members of all of them together, the most
// read markers and settings lines.
constexpr size_t kMaxChannels = 1000;
constexpr size_t kMaxMembers = 20000;
constexpr size_t kMaxMarkers = 1000;
constexpr size_t kMaxSettings = 32;

class Network {
 public:
  // channels: those to join at every connection.
  Network(std::string nick, const std::vector<std::string> &channels);

  // A line the server sent, as it will be logged; now is the wall clock.
  void received(const irc::Message &m, std::time_t now);
  // A line the process sent: a JOIN's keys and a read marker are kept.
  void sent(const irc::Message &m);
  // The connection is gone: the channels stay, to be joined again, with
  // their keys, but none of what the server told of them.
  void lost();

  // The state, as log texts, in the order of a log file's head.
  std::vector<std::string> state() const;
  // JOIN lines for every channel to be in, each within the line limit.
  std::vector<std::string> rejoin() const;

  // Whether two nicks or channel names are the same by the server's rules.
  bool same(std::string_view a, std::string_view b) const;
  bool ischannel(std::string_view target) const;
  bool isme(std::string_view source) const { return same(irc::nickof(source), nick); }

  std::string nick;            // the own nick, as the server has it
  std::string user, host;      // the own user and host, when known
  std::string server;          // the name received lines without a source get
  bool registered = false;
  bool away = false;
  size_t nicklen = 9;          // from 005; 9 until a server tells
  size_t userlen = 0, hostlen = 0;  // from 005, 0 when not told
  bool monitor = false;        // the server offers MONITOR
  std::vector<std::string> caps;  // acknowledged
  std::string status, since;   // the connection's last note, and its stamp
  long lag = -1;               // ms, the last measured; -1: none yet

 private:
  struct Channel {
    std::string name, key;
    bool joined = false;
    bool names = false;  // reading a 353 list, until its 366
    char symbol = '=';
    std::string topic, topicby, topictime;
    bool hastopic = false;
    std::map<char, std::string> modes;  // the channel's modes, with their values
    std::unordered_map<std::string, std::string> members;  // folded nick: prefixes
    std::unordered_map<std::string, std::string> stale;    // not yet on a new 353 list
  };
  struct User {
    std::string nick, user, host, awaytext, account;
    bool away = false;
    int channels = 0;
  };
  struct Marker {
    std::string target, timestamp;
  };

  char fold(char c) const;
  std::string fold(std::string_view s) const;
  void refold();
  Channel *channel(std::string_view name);
  void seen(std::string_view source);
  void join(const irc::Message &m);
  void part(std::string_view chan, std::string_view nick);
  void quit(std::string_view nick);
  void rename(std::string_view from, std::string_view to);
  void mode(Channel &c, const irc::Message &m, size_t first);
  void names(const irc::Message &m);
  void isupport(const irc::Message &m);
  void mark(std::string_view target, std::string_view timestamp);
  void endnames(Channel &c);
  void addmember(Channel &c, std::string_view nick, std::string prefixes);
  void dropmember(Channel &c, const std::string &key);
  void release(const std::string &key);
  void clear(Channel &c);
  std::string prefixes(std::string_view have) const;
  std::string mask(const User &u) const;

  std::unordered_map<std::string, Channel> channels_;  // by folded name
  std::unordered_map<std::string, User> users_;        // by folded nick
  std::unordered_map<std::string, Marker> markers_;    // by folded target
  std::unordered_map<std::string, std::string> keys_;  // asked for in a JOIN, by folded name
  size_t members_ = 0;
  size_t chanlimit_ = kMaxChannels;
  bool rfc1459_ = true, strict_ = false;  // CASEMAPPING: rfc1459, strict-rfc1459, or ascii
  std::string prefixmodes_ = "ov", prefixsymbols_ = "@+";
  std::string listmodes_ = "beI", parammodes_ = "k", setparammodes_ = "l";
  std::string chantypes_ = "#&";
  std::string welcome_;                // the 001, from its source to before the nick
  std::string welcometail_;
  std::vector<std::pair<std::string, std::string>> settings_;  // 005s, likewise
};
