/*
 * Follows the network's state from the lines that pass. received() sends each line to the method
 * that changes the nick, channels, users, settings or markers, and sent() adds what the server
 * does not repeat, such as the keys of a JOIN. Names are looked up folded by the server's case
 * rules, so a change of those rules rebuilds the maps. A user is kept while on some channel,
 * counted by addmember() and release(). state() and rejoin() turn all this back into lines, and
 * lost() cuts it down to what outlives a connection.
 */
#include "network.h"

#include <algorithm>
#include <charconv>

namespace {

using irc::Message;

// The text after a message's first k parameters, as it came: what a line
// kept for the state holds after the nick.
std::string_view after(const Message &m, size_t k) {
  // The parameters are views into the body, so plain pointer arithmetic finds where parameter k
  // ends. With k = 1, "001 bob :Welcome all" gives ":Welcome all", its colon kept, ready to be put
  // behind another nick.
  if (m.n < k || k == 0) return {};
  std::string_view p = m.param[k - 1];
  const char *end = m.body.data() + m.body.size();
  std::string_view rest(p.data() + p.size(), end - (p.data() + p.size()));
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  return rest;
}

// The whole text must be a number that fits: "30" gives 30, while "", "30x" or an overflow gives
// otherwise.
size_t number(std::string_view s, size_t otherwise) {
  size_t v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  return err == std::errc() && end == s.data() + s.size() ? v : otherwise;
}

// Empty items are passed over: "#a,,#b" calls f twice.
template <class F>
void each(std::string_view list, char sep, F f) {
  while (!list.empty()) {
    size_t i = list.find(sep);
    std::string_view item = list.substr(0, i);
    if (!item.empty()) f(item);
    if (i == list.npos) break;
    list.remove_prefix(i + 1);
  }
}

}  // namespace

// These channels start as not joined, which is enough for rejoin() to ask for them. Names that
// fold alike share one entry, and the last spelling stays.
Network::Network(std::string n, const std::vector<std::string> &channels) : nick(std::move(n)) {
  for (const auto &name : channels) {
    if (channels_.size() == kMaxChannels) break;
    channels_[fold(name)].name = name;
  }
}

// In ASCII the brackets and the backslash lie 32 below the braces and the bar, as capitals lie
// below small letters: '[' is 91 and becomes 123, '{'. With both flags off, letters alone are
// folded, which is the ascii mapping.
char Network::fold(char c) const {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((rfc1459_ || strict_) && (c == '[' || c == ']' || c == '\\')) return c + 32;
  if (rfc1459_ && c == '~') return '^';
  return c;
}

std::string Network::fold(std::string_view s) const {
  std::string f(s);
  for (char &c : f) c = fold(c);
  return f;
}

// Folding goes byte for byte and keeps the length, so differing sizes settle it at once without
// building strings.
bool Network::same(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool Network::ischannel(std::string_view t) const {
  return !t.empty() && chantypes_.find(t[0]) != std::string::npos;
}

// A change of the server's case rules changes every key.
void Network::refold() {
  auto rekey = [this](auto &map, auto name) {
    std::remove_reference_t<decltype(map)> again;
    for (auto &[k, v] : map) again.emplace(fold(name(k, v)), std::move(v));
    map = std::move(again);
  };
  // Channels, users and markers carry their name as spelled, and the new key is made from that: an
  // old key has lost the difference between '~' and '^', which the new rules may need.
  rekey(channels_, [](auto &, auto &c) { return c.name; });
  rekey(users_, [](auto &, auto &u) { return u.nick; });
  rekey(markers_, [](auto &, auto &m) { return m.target; });
  rekey(keys_, [](auto &k, auto &) { return k; });
  for (auto &[k, c] : channels_) {
    std::unordered_map<std::string, std::string> again;
    for (auto &[nk, p] : c.members) again.emplace(fold(nk), std::move(p));
    c.members = std::move(again);
  }
}

// Null for a channel not known. The pointer holds until the entry is erased or refold() rebuilds
// the map.
Network::Channel *Network::channel(std::string_view name) {
  auto it = channels_.find(fold(name));
  return it == channels_.end() ? nullptr : &it->second;
}

// What a source tells of its user: the user and host of a full mask.
void Network::seen(std::string_view source) {
  size_t bang = source.find('!'), at = source.find('@');
  // A server's name or a bare nick tells nothing here and is passed over.
  if (bang == source.npos || at == source.npos || at < bang) return;
  std::string_view u = source.substr(bang + 1, at - bang - 1), h = source.substr(at + 1);
  if (isme(source) && (user != u || host != h)) {
    user = u;
    host = h;
  }
  // A user not found is not added: entries are made by addmember(), so strangers who merely send
  // messages take no memory.
  auto it = users_.find(fold(irc::nickof(source)));
  if (it == users_.end() || (it->second.user == u && it->second.host == h)) return;
  it->second.user = u;
  it->second.host = h;
}

void Network::addmember(Channel &c, std::string_view who, std::string prefixes) {
  std::string key = fold(who);
  auto it = c.members.find(key);
  // A member already there gets new prefixes but is not counted again; a second count would keep
  // the user after the last channel is left.
  if (it != c.members.end()) {
    it->second = std::move(prefixes);
    return;
  }
  // At the limit the newcomer is left out of the list and nothing else changes.
  if (members_ == kMaxMembers) return;
  c.members.emplace(key, std::move(prefixes));
  members_++;
  User &u = users_[key];
  if (u.nick.empty()) u.nick = who;
  u.channels++;
}

// The counts go down only if an entry was really erased, so a nick that was not on the channel
// does no harm to them.
void Network::dropmember(Channel &c, const std::string &key) {
  if (c.members.erase(key) || c.stale.erase(key)) release(key);
}

// Gives back one place on one channel. With the last of them the user goes too, along with the
// away state and account.
void Network::release(const std::string &key) {
  members_--;
  auto it = users_.find(key);
  if (it != users_.end() && --it->second.channels == 0) users_.erase(it);
}

// release() takes the key by reference into these maps, so they are emptied after the loops, not
// during them.
void Network::clear(Channel &c) {
  for (auto &[k, p] : c.members) release(k);
  for (auto &[k, p] : c.stale) release(k);
  c.members.clear();
  c.stale.clear();
}

void Network::join(const Message &m) {
  std::string_view who = irc::nickof(m.source), name = m[0];
  Channel *c = channel(name);
  if (isme(m.source)) {
    if (!c) {
      // The limit holds for channels not yet known; those configured or kept from before have
      // their entry already.
      if (channels_.size() >= chanlimit_) return;
      c = &channels_[fold(name)];
    }
    // The key that sent() noted becomes the channel's own now that the server has let us in, and
    // rejoin() will use it. A refused JOIN leaves the channel's old key untouched.
    auto key = keys_.find(fold(name));
    if (key != keys_.end()) {
      c->key = key->second;
      keys_.erase(key);
    }
    c->name = name;
    c->joined = true;
  }
  // Someone else's JOIN counts only on a channel we are on.
  if (!c || !c->joined) return;
  addmember(*c, who, "");
  seen(m.source);
  auto u = users_.find(fold(who));
  // With extended-join the second parameter is the account, "*" meaning none.
  if (m.n >= 3 && u != users_.end()) u->second.account = m[1] == "*" ? "" : m[1];
}

// Serves PART and KICK alike. Another's leaving drops one member; our own drops the channel, and
// clear() must run first to give back its members' counts.
void Network::part(std::string_view name, std::string_view who) {
  auto it = channels_.find(fold(name));
  if (it == channels_.end()) return;
  if (!same(who, nick)) return dropmember(it->second, fold(who));
  // Left of its own accord or put out: not to be joined again.
  clear(it->second);
  channels_.erase(it);
}

void Network::quit(std::string_view who) {
  std::string key = fold(who);
  for (auto &[k, c] : channels_) dropmember(c, key);
}

// Moves the user and every membership to the new key, so the channel count stays right without
// release(). A change of case alone, "Bob" to "bob", has a equal to b: it passes the check below
// and ends under the same key with the new spelling.
void Network::rename(std::string_view from, std::string_view to) {
  std::string a = fold(from), b = fold(to);
  auto u = users_.find(a);
  if (u == users_.end()) return;
  if (a != b && users_.count(b)) return quit(from);  // no two users share a nick
  User moved = std::move(u->second);
  moved.nick = to;
  users_.erase(u);
  for (auto &[k, c] : channels_) {
    for (auto *map : {&c.members, &c.stale}) {
      auto it = map->find(a);
      if (it == map->end()) continue;
      std::string p = std::move(it->second);
      map->erase(it);
      (*map)[b] = std::move(p);
    }
  }
  users_[b] = std::move(moved);
}

// The prefixes of have, in the server's order of rank.
std::string Network::prefixes(std::string_view have) const {
  // Walking the server's symbols rather than have sorts the result, drops doubles and leaves out
  // unknown symbols: with "@+" known, "+@+" gives "@+".
  std::string p;
  for (char s : prefixsymbols_)
    if (have.find(s) != have.npos) p += s;
  return p;
}

// first is the index of the mode letters: 1 in a MODE, 2 in a 324. The values follow and are taken
// in turn, so each letter must take exactly what its kind calls for, or the later ones get the
// wrong value. In "+ov-l ann bob", o takes ann, v takes bob and -l takes none.
void Network::mode(Channel &c, const Message &m, size_t first) {
  bool plus = true;
  size_t arg = first + 1;
  auto next = [&]() { return arg < m.n ? m[arg++] : std::string_view(); };
  for (char x : m[first]) {
    if (x == '+' || x == '-') {
      plus = x == '+';
    } else if (size_t rank = prefixmodes_.find(x); rank != std::string::npos) {
      // next() runs before the checks, so the value is used up even when the nick is unknown. The
      // rank may also lie beyond the symbols, if PREFIX gave fewer of them than letters.
      auto it = c.members.find(fold(next()));
      if (it == c.members.end() || rank >= prefixsymbols_.size()) continue;
      std::string have = it->second;
      char s = prefixsymbols_[rank];
      if (plus) have += s;
      else have.erase(std::remove(have.begin(), have.end(), s), have.end());
      it->second = prefixes(have);
    } else if (listmodes_.find(x) != std::string::npos) {
      // Ban lists and their like are not kept, but their value has to be stepped over.
      next();
    } else if (parammodes_.find(x) != std::string::npos) {
      std::string_view v = next();
      // A server hides the key from some with "*": the one known stays.
      if (x == 'k' && plus && v != "*") c.key = v;
      if (x == 'k' && !plus) c.key.clear();
      if (plus) c.modes[x] = v;
      else c.modes.erase(x);
    } else if (setparammodes_.find(x) != std::string::npos) {
      // This kind has a value when set and none when unset, unlike the one above, which takes one
      // both ways.
      if (plus) c.modes[x] = next();
      else c.modes.erase(x);
    } else if (plus) {
      c.modes[x].clear();
    } else {
      c.modes.erase(x);
    }
  }
}

// Reads one 353 of perhaps several. The first moves the members to stale, each entry found takes
// its nick back, and endnames() releases the rest. With a and b known, a list of "@a c" keeps a,
// adds c, and b goes at the 366.
void Network::names(const Message &m) {
  // The channel's symbol may be missing, which moves the channel and the list one place forward.
  bool symbol = m.n >= 4;
  Channel *c = channel(m[symbol ? 2 : 1]);
  if (!c || !c->joined) return;
  if (!c->names) {
    // A new list: who is not on it has gone.
    c->names = true;
    c->stale = std::move(c->members);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
    c->members.clear();
  }
  if (symbol && !m[1].empty()) c->symbol = m[1][0];
  each(m[symbol ? 3 : 2], ' ', [&](std::string_view entry) {
    size_t n = entry.find_first_not_of(prefixsymbols_);
    if (n == entry.npos) return;
    std::string_view who = entry.substr(n);
    std::string key = fold(irc::nickof(who));
    auto old = c->stale.find(key);
    if (old != c->stale.end()) {
      // Moved across without addmember(): this member is still counted from before, and finds room
      // even when the limit is reached.
      c->members[key] = prefixes(entry.substr(0, n));
      c->stale.erase(old);
    } else {
      addmember(*c, irc::nickof(who), prefixes(entry.substr(0, n)));
    }
    // With userhost-in-names an entry is a full mask, which tells the user and host as well.
    seen(who);
  });
}

void Network::endnames(Channel &c) {
  c.names = false;
  for (auto &[k, p] : c.stale) release(k);
  c.stale.clear();
}

void Network::isupport(const Message &m) {
  // The first parameter is our nick and the last the closing text, so the settings lie between
  // them.
  for (size_t i = 1; i + 1 < m.n; i++) {
    std::string_view t = m[i];
    bool off = t.starts_with('-');
    if (off) t.remove_prefix(1);
    size_t eq = t.find('=');
    std::string_view name = t.substr(0, eq), v = eq == t.npos ? "" : t.substr(eq + 1);
    if (name == "CASEMAPPING") {
      // Withdrawing the setting brings back the default, rfc1459; a value that is neither of the
      // two means ascii. refold() has to come after both flags are set.
      rfc1459_ = off || v == "rfc1459";
      strict_ = !off && v == "strict-rfc1459";
      refold();
    } else if (name == "PREFIX" && v.starts_with('(') && v.find(')') != v.npos) {
      // In "(ov)@+" the bracket closes at 3, giving the letters "ov" and the symbols "@+", paired
      // by position.
      size_t close = v.find(')');
      prefixmodes_ = v.substr(1, close - 1);
      prefixsymbols_ = v.substr(close + 1);
    } else if (name == "CHANMODES") {
      // Of "beI,k,l,imnst" the first three groups are kept. The fourth needs no list, as mode()
      // takes any letter it does not find for a plain flag.
      std::string_view types[3];
      for (auto &type : types) {
        size_t comma = v.find(',');
        type = v.substr(0, comma);
        v = comma == v.npos ? "" : v.substr(comma + 1);
      }
      listmodes_ = types[0];
      parammodes_ = types[1];
      setparammodes_ = types[2];
    } else if (name == "CHANTYPES") {
      chantypes_ = v;
    } else if (name == "NICKLEN" || name == "MAXNICKLEN") {
      // A missing or garbled number gives 9, and the result stays within 1 to 255.
      nicklen = std::clamp<size_t>(number(v, 9), 1, irc::kLineMax / 2);
    } else if (name == "USERLEN") {
      userlen = std::min<size_t>(number(v, 0), irc::kLineMax / 4);
    } else if (name == "HOSTLEN") {
      hostlen = std::min<size_t>(number(v, 0), irc::kLineMax / 4);
    } else if (name == "MONITOR") {
      monitor = !off;
    } else if (name == "CHANLIMIT") {
      // The limits of all channel types are added up: "#:50,&:20" allows 70. A type without a
      // number, as in "#:", has no limit, and then our own maximum holds.
      size_t sum = 0;
      bool bounded = !off;
      each(v, ',', [&](std::string_view pair) {
        size_t colon = pair.find(':');
        size_t k = colon == pair.npos ? 0 : number(pair.substr(colon + 1), 0);
        if (k == 0) bounded = false;
        sum += k;
      });
      chanlimit_ = bounded ? std::min(sum, kMaxChannels) : kMaxChannels;
    }
  }
}

// A marker only moves forward, whether the server or this process sent it. The stamps share one
// fixed-width format from year to fraction, so comparing them as text compares their times. "*"
// means that no marker is set.
void Network::mark(std::string_view target, std::string_view ts) {
  if (target.empty() || !ts.starts_with("timestamp=") || ts == "timestamp=*") return;
  std::string key = fold(target);
  auto it = markers_.find(key);
  if (it == markers_.end()) {
    if (markers_.size() < kMaxMarkers) markers_[key] = {std::string(target), std::string(ts)};
  } else if (ts > it->second.timestamp) {
    it->second = {std::string(target), std::string(ts)};
  }
}

void Network::received(const Message &m, std::time_t now) {
  std::string_view cmd = m.command;
  if (!m.source.empty()) seen(m.source);
  // Most lines are messages, which change nothing else.
  if (irc::same(cmd, "PRIVMSG") || irc::same(cmd, "NOTICE")) return;
  auto head = [&]() { return ":" + std::string(m.source) + " " + std::string(cmd); };
  if (cmd == "001" && m.n >= 1) {
    registered = true;
    nick = m[0];
    welcome_ = head();
    welcometail_ = after(m, 1);
    settings_.clear();
    // Some servers end their welcome with the mask they gave us.
    std::string_view text = m[m.n - 1];
    // Without a space rfind() gives npos, and adding 1 makes that 0, the whole text. The nick must
    // be set by now, since seen() asks isme() whether the mask is ours.
    seen(text.substr(text.rfind(' ') + 1));
  } else if (cmd == "005" && m.n >= 2) {
    isupport(m);
    // The setting takes effect even when the list of lines kept for state() is full.
    if (settings_.size() < kMaxSettings) settings_.emplace_back(head(), after(m, 1));
  } else if (irc::same(cmd, "NICK") && m.n >= 1) {
    // Asked before the nick changes. rename() covers users on channels, so our own nick is set
    // apart from it.
    bool me = isme(m.source);
    rename(irc::nickof(m.source), m[0]);
    if (me) nick = m[0];
  } else if (irc::same(cmd, "JOIN") && m.n >= 1) {
    join(m);
  } else if (irc::same(cmd, "PART") && m.n >= 1) {
    each(m[0], ',', [&](std::string_view c) { part(c, irc::nickof(m.source)); });
  } else if (irc::same(cmd, "KICK") && m.n >= 2) {
    part(m[0], m[1]);
  } else if (irc::same(cmd, "QUIT")) {
    quit(irc::nickof(m.source));
  } else if (irc::same(cmd, "MODE") && m.n >= 2) {
    if (Channel *c = channel(m[0]); c && c->joined) mode(*c, m, 1);
  } else if (irc::same(cmd, "TOPIC") && m.n >= 2) {
    if (Channel *c = channel(m[0])) {
      c->topic = m[1];
      c->hastopic = !m[1].empty();
      c->topicby = m.source;
      // A TOPIC carries no time of its own, so the clock serves; a 333 brings the server's time.
      c->topictime = std::to_string(now);
    }
  } else if (cmd == "331" && m.n >= 2) {
    if (Channel *c = channel(m[1])) c->hastopic = false, c->topic.clear(), c->topicby.clear();
  } else if (cmd == "332" && m.n >= 3) {
    if (Channel *c = channel(m[1])) c->topic = m[2], c->hastopic = true;
  } else if (cmd == "333" && m.n >= 4) {
    if (Channel *c = channel(m[1])) c->topicby = m[2], c->topictime = m[3];
  } else if (cmd == "353" && m.n >= 3) {
    names(m);
  } else if (cmd == "366" && m.n >= 2) {
    if (Channel *c = channel(m[1]); c && c->names) endnames(*c);
  } else if (cmd == "324" && m.n >= 3) {
    if (Channel *c = channel(m[1]); c && c->joined) {
      // A 324 names the full set of modes, so the old ones go first. The key for rejoin() is held
      // apart and stays.
      c->modes.clear();
      mode(*c, m, 2);
    }
  } else if (irc::same(cmd, "AWAY")) {
    auto u = users_.find(fold(irc::nickof(m.source)));
    if (u != users_.end()) {
      // An AWAY with a text means gone, one without means back.
      u->second.away = m.n >= 1;
      u->second.awaytext = m[0];
    }
  } else if (irc::same(cmd, "ACCOUNT") && m.n >= 1) {
    auto u = users_.find(fold(irc::nickof(m.source)));
    if (u != users_.end()) u->second.account = m[0] == "*" ? "" : m[0];
  } else if (irc::same(cmd, "CHGHOST") && m.n >= 2) {
    // The source still shows the old user and host, noted at the top of this method; seen() now
    // replaces them from a mask made of the new ones.
    std::string mask = std::string(irc::nickof(m.source)) + "!" + std::string(m[0]) + "@" +
                       std::string(m[1]);
    seen(mask);
  } else if (cmd == "305") {
    away = false;
  } else if (cmd == "306") {
    away = true;
  } else if (cmd == "396" && m.n >= 2) {
    host = m[1];
  } else if (irc::same(cmd, "MARKREAD") && m.n >= 2) {
    mark(m[0], m[1]);
  } else if (irc::same(cmd, "CAP") && m.n >= 3) {
    bool ack = irc::same(m[1], "ACK"), del = irc::same(m[1], "DEL");
    // The names are in the last parameter. An ACK of "-name" turns a capability off, just as DEL
    // does; other subcommands change nothing.
    if (ack || del) each(m[m.n - 1], ' ', [&](std::string_view c) {
      bool off = del || c.starts_with('-');
      if (c.starts_with('-')) c.remove_prefix(1);
      auto it = std::find(caps.begin(), caps.end(), c);
      if (off && it != caps.end()) caps.erase(it);
      if (!off && it == caps.end() && caps.size() < kMaxSettings) caps.emplace_back(c);
    });
  }
}

// Keys pair with channels by position: "JOIN #a,#b k1" notes k1 for #a and nothing for #b. They
// wait in keys_ until join() sees that we are in.
void Network::sent(const Message &m) {
  if (irc::same(m.command, "JOIN") && m.n >= 2) {
    std::string_view keys = m[1];
    each(m[0], ',', [&](std::string_view c) {
      size_t comma = keys.find(',');
      std::string_view k = keys.substr(0, comma);
      keys = comma == keys.npos ? "" : keys.substr(comma + 1);
      if (!k.empty() && keys_.size() < kMaxChannels) keys_[fold(c)] = k;
    });
  } else if (irc::same(m.command, "MARKREAD") && m.n >= 2) {
    mark(m[0], m[1]);
  }
}

// The case rules stay as they are, so the keys of channels_ and markers_ still fit until a new
// server's 005 calls refold(). The members' count can be set to 0 outright, as every channel's
// members go below.
void Network::lost() {
  registered = false;
  away = false;
  caps.clear();
  settings_.clear();
  welcome_.clear();
  user.clear();
  host.clear();
  users_.clear();
  keys_.clear();
  members_ = 0;
  for (auto &[k, c] : channels_) {
    Channel kept;
    kept.name = std::move(c.name);
    kept.key = std::move(c.key);
    c = std::move(kept);
  }
}

std::string Network::mask(const User &u) const {
  // An unknown part becomes "*", which keeps the shape of a full mask.
  return u.nick + "!" + (u.user.empty() ? "*" : u.user) + "@" + (u.host.empty() ? "*" : u.host);
}

std::vector<std::string> Network::state() const {
  std::vector<std::string> s;
  if (!status.empty()) s.push_back(status + " (since " + since + ")");
  if (lag >= 0) s.push_back("-!- lag " + std::to_string(lag) + " ms");
  if (!registered) return s;
  std::string me = nick, srv = ":" + server + " ";
  // Puts the present nick into a kept numeric, which is why head and tail are stored apart: the
  // nick may have changed since the line came.
  auto reply = [&](const std::string &head, const std::string &tail) {
    s.push_back(head + " " + me + (tail.empty() ? "" : " " + tail));
  };
  if (!welcome_.empty()) reply(welcome_, welcometail_);
  for (auto &[head, tail] : settings_) reply(head, tail);
  if (!caps.empty()) {
    std::string ack = srv + "CAP " + me + " ACK :";
    for (size_t i = 0; i < caps.size(); i++) ack += (i ? " " : "") + caps[i];
    s.push_back(ack);
  }
  if (away) s.push_back(srv + "306 " + me + " :You have been marked as being away");

  // The hash maps have no useful order, so pointers are gathered and sorted to give a steady one.
  std::vector<const Channel *> joined;
  for (auto &[k, c] : channels_)
    if (c.joined) joined.push_back(&c);
  std::sort(joined.begin(), joined.end(), [](auto a, auto b) { return a->name < b->name; });
  std::string mine = nick + "!" + (user.empty() ? "*" : user) + "@" + (host.empty() ? "*" : host);
  for (const Channel *c : joined) {
    s.push_back(":" + mine + " JOIN " + c->name);
    if (c->hastopic) s.push_back(srv + "332 " + me + " " + c->name + " :" + c->topic);
    if (!c->topicby.empty())
      s.push_back(srv + "333 " + me + " " + c->name + " " + c->topicby + " " + c->topictime);
    std::string names = srv + "353 " + me + " " + c->symbol + " " + c->name + " :";
    std::string line = names;
    for (auto &[k, p] : c->members) {
      auto u = users_.find(k);
      if (u == users_.end()) continue;
      std::string entry = p + u->second.nick;
      // The 1 is the space before the entry. A line holding no entry yet takes one whatever its
      // length, so no 353 goes out empty.
      if (line.size() > names.size() && line.size() + 1 + entry.size() > irc::kLineMax) {
        s.push_back(line);
        line = names;
      }
      line += (line.size() > names.size() ? " " : "") + entry;
    }
    if (line.size() > names.size()) s.push_back(line);
    s.push_back(srv + "366 " + me + " " + c->name + " :End of /NAMES list.");
    if (!c->modes.empty()) {
      // The letters come first and the values after, in the same order, as mode() reads them: k
      // with pw, l with 50 and n give "+kln pw 50".
      std::string letters = "+", values;
      for (auto &[x, v] : c->modes) {
        letters += x;
        if (!v.empty()) values += " " + v;
      }
      s.push_back(srv + "324 " + me + " " + c->name + " " + letters + values);
    }
  }
  // Users with neither an away state nor an account are left out, as the 353 lines name them
  // already.
  std::vector<const User *> users;
  for (auto &[k, u] : users_)
    if (u.away || !u.account.empty()) users.push_back(&u);
  std::sort(users.begin(), users.end(), [](auto a, auto b) { return a->nick < b->nick; });
  for (const User *u : users) {
    if (u->away) s.push_back(":" + mask(*u) + " AWAY :" + u->awaytext);
    if (!u->account.empty()) s.push_back(":" + mask(*u) + " ACCOUNT " + u->account);
  }
  std::vector<const Marker *> marks;
  for (auto &[k, mk] : markers_) marks.push_back(&mk);
  std::sort(marks.begin(), marks.end(), [](auto a, auto b) { return a->target < b->target; });
  for (const Marker *mk : marks) s.push_back(srv + "MARKREAD " + mk->target + " " + mk->timestamp);
  return s;
}

// Asks for every channel still in the map, joined before or not. Those with keys have lines of
// their own, because keys pair by position and a channel without one would shift the rest.
std::vector<std::string> Network::rejoin() const {
  std::vector<const Channel *> keyed, open;
  for (auto &[k, c] : channels_) (c.key.empty() ? open : keyed).push_back(&c);
  auto byname = [](auto a, auto b) { return a->name < b->name; };
  std::sort(keyed.begin(), keyed.end(), byname);
  std::sort(open.begin(), open.end(), byname);
  std::vector<std::string> lines;
  for (auto *list : {&keyed, &open}) {
    std::string names, keys;
    for (const Channel *c : *list) {
      // The length with this channel added: 5 for "JOIN ", then the names, a comma and the new
      // name, and likewise a space and the keys. With 500 bytes of names, a name of 5 makes 511,
      // over 510, so a new line starts.
      size_t grown = 5 + names.size() + 1 + c->name.size() +
                     (c->key.empty() ? 0 : 1 + keys.size() + 1 + c->key.size());
      if (!names.empty() && grown > irc::kLineMax) {
        lines.push_back("JOIN " + names + (keys.empty() ? "" : " " + keys));
        names.clear();
        keys.clear();
      }
      names += (names.empty() ? "" : ",") + c->name;
      if (!c->key.empty()) keys += (keys.empty() ? "" : ",") + c->key;
    }
    if (!names.empty()) lines.push_back("JOIN " + names + (keys.empty() ? "" : " " + keys));
  }
  return lines;
}
