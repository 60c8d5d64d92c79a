/*
 * Turns the command line and an optional configuration file into one Settings. parse() first walks
 * the arguments and only collects them, then runs config() on the file, then applies what it
 * collected, so the command line overrides the file wherever --config stands. Both sources look a
 * name up with find() and hand its value to apply(), which checks it by its Kind and stores it
 * through the table entry. Rules that span several settings are checked last, on the merged
 * result. A false return may leave Settings partly filled.
 */
#include "options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <string_view>

#include "fatal.h"
#include "sys.h"
#include "text.h"

// Nothing derives this text from kOptions, so an option added to the table has to be described
// here by hand.
const char kUsage[] = R"(usage: wicker-connection [options] NETDIR

Keeps one IRC network's directory for wicker.cgi: stays connected to the
network's IRC server, appends what happens to the log files that NETDIR's
`current` names, rotates them, and sends the lines that the command files
in NETDIR/outq/ hold. A configuration file holds the same settings as the
options, one "name = value" a line (switches take yes or no); options given
on the command line win. SIGUSR1 starts a new log file at once.

  --config FILE             read settings from FILE first
  --irc HOST:PORT[,...]     the IRC server; several are tried in turn
  --tls, --no-tls           speak TLS, checking the server's certificate
  --ca-file FILE            trust the authorities in FILE, not the system's
  --tls-fingerprint SHA256  also trust the server whose certificate has this
                            SHA-256 fingerprint (hex), a self-signed one too
  --tls-cert FILE           a client certificate (PEM), with its key unless
  --tls-key FILE            gives the key; either file that holds the key
                            must be readable by this user alone
  --nick NICK               the nick (default: demo)
  --user USER               the user name (default: the nick)
  --realname TEXT           the real name (default: wicker)
  --channels LIST           channels to join, separated by commas ("": none;
                            default #wicker); --channel is the same
  --password-file FILE      send the server password (PASS) held in FILE
  --sasl-user ACCOUNT       log in with SASL PLAIN as ACCOUNT, with
  --sasl-password-file FILE the account's password
  --sasl-external           log in with SASL EXTERNAL: the client
                            certificate is the login
  --echo-message, --no-echo-message
                            ask the server to echo our messages back (default)
  --rotate-lines N          start a new log file after N lines (0: never)
  --rotate-size BYTES       ... once a file holds BYTES (k, M or G may follow)
  --daily, --no-daily       ... when the day changes
  --web-group GROUP         the group of the log files: the web server's
                            user reads them with it (default: wicker-web,
                            or the directory's group when there is none)
  -h, --help                this

Each password is the first line of its file, which no one but this user may
read. Every failure of the server, the network or the disk is written to the
network's log and tried again; only a setting that cannot work, or the
network directory's going, ends the process.
)";

// An IPv6 address has colons of its own, so it goes in brackets to keep the port apart: host ::1
// with port 6697 gives [::1]:6697.
std::string Server::where() const {
  return (host.find(':') != host.npos ? "[" + host + "]" : host) + ":" + port;
}

namespace {

// The kind decides how apply() reads a value: kText is taken as it stands, kSwitch wants a yes or
// no word, kCount a number from 0 up, kSize the same with an optional unit, and kServers goes to
// servers().
enum Kind { kText, kSwitch, kCount, kSize, kServers };

struct Option {
  std::string_view name;
  Kind kind;
  // Receives the value in three forms: as text, as a switch's state and as a number. The forms
  // that do not fit the option's kind arrive as false or 0, so an entry must use the one that its
  // kind fills.
  std::function<void(Settings &, std::string_view, bool, int64_t)> set;
};

// The irc entry can do without a set function because apply() returns from its case before
// reaching one; calling a null one would throw. channels and channel write the same field, so the
// later of the two wins.
const Option kOptions[] = {
    {"irc", kServers, nullptr},
    {"tls", kSwitch, [](Settings &s, auto, bool on, auto) { s.tls = on; }},
    {"ca-file", kText, [](Settings &s, auto v, auto, auto) { s.cafile = v; }},
    {"tls-fingerprint", kText, [](Settings &s, auto v, auto, auto) { s.fingerprint = v; }},
    {"tls-cert", kText, [](Settings &s, auto v, auto, auto) { s.tlscert = v; }},
    {"tls-key", kText, [](Settings &s, auto v, auto, auto) { s.tlskey = v; }},
    {"nick", kText, [](Settings &s, auto v, auto, auto) { s.nick = v; }},
    {"user", kText, [](Settings &s, auto v, auto, auto) { s.user = v; }},
    {"realname", kText, [](Settings &s, auto v, auto, auto) { s.realname = v; }},
    {"channels", kText, [](Settings &s, auto v, auto, auto) { s.channels = v; }},
    {"channel", kText, [](Settings &s, auto v, auto, auto) { s.channels = v; }},
    {"password-file", kText, [](Settings &s, auto v, auto, auto) { s.passwordfile = v; }},
    {"sasl-user", kText, [](Settings &s, auto v, auto, auto) { s.sasluser = v; }},
    {"sasl-password-file", kText,
     [](Settings &s, auto v, auto, auto) { s.saslpasswordfile = v; }},
    {"sasl-external", kSwitch, [](Settings &s, auto, bool on, auto) { s.saslexternal = on; }},
    {"echo-message", kSwitch, [](Settings &s, auto, bool on, auto) { s.echo = on; }},
    {"rotate-lines", kCount, [](Settings &s, auto, auto, int64_t n) { s.rotatelines = n; }},
    {"rotate-size", kSize, [](Settings &s, auto, auto, int64_t n) { s.rotatesize = n; }},
    {"daily", kSwitch, [](Settings &s, auto, bool on, auto) { s.daily = on; }},
    {"web-group", kText, [](Settings &s, auto v, auto, auto) {
       s.webgroup = v;
       // Tells a group that was asked for from the default, even where the same name is given.
       s.webgroupgiven = true;
     }},
};

// The match is exact and minds case; nullptr means no such option. The pointer leads into the
// static table, so parse() can keep it.
const Option *find(std::string_view name) {
  for (const auto &o : kOptions)
    if (o.name == name) return &o;
  return nullptr;
}

// All of v must be a decimal number from 0 to INT64_MAX. "12x" leaves a rest, "" and "+5" are no
// numbers to from_chars, and "-5" is read but fails the last test, so n may have changed even when
// the result is false.
bool number(std::string_view v, int64_t &n) {
  auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), n);
  return err == std::errc() && end == v.data() + v.size() && n >= 0;
}

// Starts from an empty list, so a later --irc replaces the earlier servers, those of the
// configuration file included, and does not add to them.
bool servers(std::string_view v, std::vector<Server> &list, std::string &why) {
  list.clear();
  while (true) {
    std::string_view one = v.substr(0, v.find(','));
    // The last colon divides host from port, so "::1:6667" gives host ::1 and port 6667 even
    // without brackets. With no colon the host stays empty and is refused below.
    size_t colon = one.rfind(':');
    Server s;
    if (colon != one.npos) {
      s.host = one.substr(0, colon);
      s.port = one.substr(colon + 1);
    }
    // where() puts the brackets back when the address is shown.
    if (s.host.starts_with('[') && s.host.ends_with(']')) s.host = s.host.substr(1, s.host.size() - 2);
    int64_t port;
    if (s.host.empty() || !number(s.port, port) || port < 1 || port > 65535) {
      why = "--irc wants HOST:PORT, not \"" + std::string(one) + "\"";
      return false;
    }
    list.push_back(s);
    // An item as long as all that is left was the last one. After a trailing comma the rest is
    // empty instead, and the next turn refuses it as an item without a host.
    if (one.size() == v.size()) return true;
    v.remove_prefix(one.size() + 1);
  }
}

// One setting; value is empty for a switch given as an option.
bool apply(Settings &s, const Option &o, std::string_view value, std::string &why) {
  std::string name = "--" + std::string(o.name);
  int64_t n = 0;
  switch (o.kind) {
    case kServers:
      return servers(value, s.servers, why);
    case kSwitch: {
      // The words are compared as they stand, so "Yes" is refused.
      bool yes = value == "yes" || value == "true" || value == "on";
      if (!yes && value != "no" && value != "false" && value != "off") {
        why = std::string(o.name) + " is yes or no";
        return false;
      }
      o.set(s, value, yes, 0);
      return true;
    }
    case kCount:
      if (!number(value, n)) {
        why = name + " wants a number, not \"" + std::string(value) + "\"";
        return false;
      }
      break;
    // "10M" is cut to "10" with a scale of 1048576 and gives 10485760. Without a unit the scale is
    // 1 and no character is cut; a bare "k" leaves no digits and is refused.
    case kSize: {
      int64_t scale = 1;
      std::string_view digits = value;
      if (!value.empty()) {
        char unit = text::lower(value.back());
        scale = unit == 'k' ? 1 << 10 : unit == 'm' ? 1 << 20 : unit == 'g' ? 1 << 30 : 1;
        if (scale > 1) digits.remove_suffix(1);
      }
      // Compared by division before the multiplication below, which could otherwise overflow:
      // 8589934591G still fits in an int64_t, 8589934592G does not.
      if (!number(digits, n) || n > INT64_MAX / scale) {
        why = name + " wants a size (a k, M or G may follow), not \"" + std::string(value) + "\"";
        return false;
      }
      n *= scale;
      break;
    }
    case kText:
      break;
  }
  o.set(s, value, false, n);
  return true;
}

// Reads the whole file first, then applies it line by line, and stops at the first line that is
// wrong. Messages about a line begin with the path and the line's number, counted from 1.
bool config(const std::string &path, Settings &s, std::string &why) {
  std::string data;
  int fd = sys::open(path, O_RDONLY | O_CLOEXEC);
  char b[4096];
  ssize_t got = 0;
  while (fd >= 0 && (got = read(fd, b, sizeof b)) > 0) data.append(b, got);
  // The error text is made before close(), which may change errno.
  if (fd < 0 || got < 0) {
    why = path + ": " + errtext(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  std::string_view rest = data;
  for (int n = 1; !rest.empty(); n++) {
    size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    // The last line may lack its line feed; then all that is left is taken.
    rest.remove_prefix(nl == rest.npos ? rest.size() : nl + 1);
    std::string at = path + ":" + std::to_string(n) + ": ";
    std::string_view line = text::trim(raw);
    // A file with CRLF line ends reads the same: the CR goes, and then the blanks that stood
    // before it.
    if (line.ends_with('\r')) line = text::trim(line.substr(0, line.size() - 1));
    // Only a line that begins with # is a comment, so "channels = #wicker" keeps its value.
    if (line.empty() || line.starts_with('#')) continue;
    size_t eq = line.find('=');
    std::string_view name = text::trim(line.substr(0, eq));
    // Has to come before the value is cut out: without an equals sign, eq + 1 would wrap to 0 and
    // the whole line would become the value.
    if (eq == line.npos || name.empty()) {
      why = at + "want \"name = value\"";
      return false;
    }
    std::string_view value = text::trim(line.substr(eq + 1));
    // Neither name is in kOptions; the test is here to give a clearer message than "no setting".
    if (name == "netdir" || name == "config") {
      why = at + std::string(name) + " is given on the command line";
      return false;
    }
    const Option *o = find(name);
    if (!o) {
      why = at + "no setting " + std::string(name);
      return false;
    }
    if (!apply(s, *o, value, why)) {
      why = at + why;
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse(const std::vector<std::string> &args, Settings &s, std::string &why) {
  std::string file;
  // Held back until the configuration file has been applied. The values are copies, and the order
  // is that of the command line, so the last of several wins.
  std::vector<std::pair<const Option *, std::string>> given;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a == "-h" || a == "--help") {
      why = "help";
      return false;
    }
    if (!a.starts_with("--") || a == "--") {
      // Everything after a bare -- is positional, even where it begins with a dash.
      if (a == "--") {
        positional.insert(positional.end(), args.begin() + i + 1, args.end());
        break;
      }
      // A lone "-" is let through as a positional argument.
      if (a.starts_with('-') && a.size() > 1) {
        why = "no option " + std::string(a);
        return false;
      }
      positional.emplace_back(a);
      continue;
    }
    std::string_view name = a.substr(2), value;
    size_t eq = name.find('=');
    // Kept apart from the value, because "--channels=" gives an empty value while "--channels"
    // takes the next argument.
    bool hasvalue = eq != name.npos;
    if (hasvalue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Option *o = find(name);
    // The no- form is tried only when the full name is not in the table.
    bool off = !o && name.starts_with("no-") && (o = find(name.substr(3))) && o->kind == kSwitch;
    if (name == "config") {
      if (!hasvalue && i + 1 == args.size()) {
        why = "--config needs a value";
        return false;
      }
      // The file is only noted here, so with several --config options the last one is read.
      file = hasvalue ? std::string(value) : args[++i];
      continue;
    }
    // A switch takes no value on the command line: --tls=yes is refused, and --no-tls is the way
    // to turn it off.
    if (!o || (o->kind == kSwitch && hasvalue)) {
      why = "no option " + std::string(a);
      return false;
    }
    if (o->kind == kSwitch) {
      // Stored as the word a configuration file would use, so that apply() handles both sources
      // alike.
      given.emplace_back(o, off ? "no" : "yes");
      continue;
    }
    if (!hasvalue) {
      if (i + 1 == args.size()) {
        why = "--" + std::string(name) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even one that begins with dashes.
      value = args[++i];
    }
    given.emplace_back(o, value);
  }
  if (!file.empty() && !config(file, s, why)) return false;
  for (auto &[o, value] : given)
    if (!apply(s, *o, value, why)) return false;
  if (positional.size() != 1) {
    why = positional.empty() ? "the network directory is missing" : "one network directory only";
    return false;
  }
  s.netdir = positional[0];
  if (s.servers.empty()) {
    why = "no IRC server: give --irc HOST:PORT (the demo's offline network is a server of "
          "its own now, in demo/)";
    return false;
  }
  // True when exactly one of the two is set.
  if (s.sasluser.empty() != s.saslpasswordfile.empty()) {
    why = "--sasl-user and --sasl-password-file go together";
    return false;
  }
  // Checked on the merged settings, so the certificate may come from the file and the switch from
  // the command line.
  if (s.saslexternal && (!s.sasluser.empty() || s.tlscert.empty() || !s.tls)) {
    why = "--sasl-external wants --tls and --tls-cert, and no --sasl-user";
    return false;
  }
  if (!s.tlskey.empty() && s.tlscert.empty()) {
    why = "--tls-key goes with --tls-cert";
    return false;
  }
  // Brought to one form, lower case without colons: "AB:CD:..." becomes "abcd...". The length is
  // tested after the colons are gone, so both ways of writing it pass.
  if (!s.fingerprint.empty()) {
    std::string hex;
    for (char c : s.fingerprint)
      if (c != ':') hex += text::lower(c);
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != hex.npos) {
      why = "--tls-fingerprint wants the 64 hex digits of a SHA-256 fingerprint";
      return false;
    }
    s.fingerprint = hex;
  }
  // Done after both sources are applied, so that the user name follows the nick finally chosen,
  // and before the check below, which covers both.
  if (s.user.empty()) s.user = s.nick;
  for (const std::string *v : {&s.nick, &s.user}) {
    // A blank, a line break or a comma inside the name would break up the IRC line it is put in,
    // and a leading colon or # would change how the word reads.
    if (v->empty() || v->find_first_of(" :,\r\n\t") != v->npos || (*v)[0] == '#') {
      why = "not a nick or user name: \"" + *v + "\"";
      return false;
    }
  }
  // The length is given because the set holds a NUL, at which a plain literal would end.
  if (s.realname.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    why = "--realname holds a line break";
    return false;
  }
  return true;
}
