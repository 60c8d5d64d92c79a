"""What the tests against the connection process's peers share: more real
servers (ircd-hybrid unpacked from its package, InspIRCd with a strict
connect class, ZNC in front of another), a server of the test's own for
what no real server sends, a relay whose connections a test can cut, and
wicker.cgi's command request, as the page sends it."""

import glob
import hashlib
import os
import pwd
import re
import secrets
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

import ircd
from support import REPO, Tree, until
from webserver import free_port, listening

# scripts/install-deps downloads ircd-hybrid's package here: in Debian it
# conflicts with ngircd, so it is unpacked by each test, never installed.
DEPS = os.path.join(REPO, 'deps')

# InspIRCd's connect class as its example configuration ships it, with
# ircd-hybrid's recvq: 2,560 bytes unread, a penalty threshold of 10, one
# command a second, and fakelag.
STRICT = ('hardsendq="1M" softsendq="10240" recvq="2560" localmax="3" globalmax="3" '
          'threshold="10" commandrate="1000" fakelag="yes"')


class SharedServer:
    """One server for all the tests of a case: SERVER(directory, cert, key)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-peer.')
        cert, key = ircd.make_certificate(cls.tmp.name)
        cls.server = cls.SERVER(cls.tmp.name, cert, key)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()


class OnServer:
    """A test case's own server, make_server(directory), started for each
    test, with a tree and plain clients; all stopped after it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='wicker-peer.')
        os.chmod(self.tmp.name, 0o755)  # for servers that run as nobody
        self.server = self.make_server(self.tmp.name)
        self.server.start()
        self.tree = Tree()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.tree.close()
        self.server.stop()
        self.tmp.cleanup()

    def client(self, nick, source='127.0.0.2'):
        """A client, registered; not from the process's address, 127.0.0.1,
        since a server counts the clients of one."""
        c = ircd.Client(self.server.port, nick, source=source)
        self.clients.append(c)
        c.expect(' 001 %s ' % nick)
        return c


class Hybrid(ircd.Server):
    """ircd-hybrid with the limits of its shipped configuration: the class
    "users" (recvq 2,560 bytes, two clients an address, a ping every 90 s),
    its channel and general blocks (flood counts, nick-change limits, a
    connection throttle), and its NICKLEN. What the test sets: the name,
    the port, logging off, and one auth block for every client in that
    class, without the ident that nothing answers on loopback.

    It looks for its modules where it was built to find them, so it runs in
    a mount namespace of its own where the unpacked tree lies over /usr/lib,
    as nobody: it refuses to run as root."""

    def __init__(self, directory):
        """directory: a new one, which nobody can reach."""
        super().__init__(directory)
        self.port = free_port()
        self.root = os.path.join(directory, 'root')
        debs = sorted(glob.glob(os.path.join(DEPS, 'ircd-hybrid_*.deb')))
        if not debs:
            raise RuntimeError('no ircd-hybrid package in %s: run scripts/install-deps as root' % DEPS)
        subprocess.run(['dpkg', '-x', debs[-1], self.root], check=True)
        with open(os.path.join(self.root, 'etc', 'ircd-hybrid', 'ircd.conf')) as f:
            shipped = f.read()

        def block(name, holding=''):
            return next(b for b in re.findall(r'^%s \{\n.*?^\};' % name, shipped, re.M | re.S)
                        if holding in b)
        nicklen = re.search(r'max_nick_length = (\d+);', shipped).group(1)
        self.nicklen = int(nicklen)
        with open(os.path.join(directory, 'ircd.conf'), 'w') as f:
            f.write(f"""serverinfo {{
	name = "irc.hybrid.test";
	description = "wicker test server";
	network_name = "wickertest";
	hub = no;
	max_nick_length = {nicklen};
}};
admin {{ name = "wicker test"; description = "loopback"; email = "<nobody@localhost>"; }};
{block('class', 'name = "users";')}
listen {{ host = "127.0.0.1"; port = {self.port}; }};
auth {{ user = "*@*"; class = "users"; }};
{block('channel')}
{block('general')}
modules {{
	path = "/usr/lib/ircd-hybrid/modules";
	path = "/usr/lib/ircd-hybrid/modules/autoload";
}};
log {{ use_logging = no; }};
""")
        # Its pid and ban files go beside its configuration.
        give_to_nobody(directory)

    def start(self):
        d = self.dir
        lib = os.path.join(self.root, 'usr', 'lib')
        p = self.spawn(
            ['unshare', '--mount', 'sh', '-c',
             'mount -t overlay overlay -o lowerdir=%s:/usr/lib /usr/lib && '
             'exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"' % lib, 'sh',
             os.path.join(self.root, 'usr', 'sbin', 'ircd-hybrid'), '-foreground',
             '-configfile', d + '/ircd.conf', '-pidfile', d + '/ircd.pid',
             '-logfile', d + '/ircd.log', '-klinefile', d + '/kline.db',
             '-dlinefile', d + '/dline.db', '-xlinefile', d + '/xline.db',
             '-resvfile', d + '/resv.db'], 'hybrid.out')
        # Not by connecting: it would count against the throttle of
        # 127.0.0.1, where the process connects from.
        ircd.wait_until('ircd-hybrid', lambda: bound(self.port), proc=p)


def give_to_nobody(directory):
    """For a server that runs as nobody: the directory and what it holds."""
    nobody = pwd.getpwnam('nobody')
    for d, _, files in os.walk(directory):
        for path in [d] + [os.path.join(d, f) for f in files]:
            os.chown(path, nobody.pw_uid, nobody.pw_gid)


def bound(port):
    """Whether something listens on the loopback port."""
    with socket.socket() as s:
        try:
            s.bind(('127.0.0.1', port))
        except OSError:
            return True
    return False


class Znc(ircd.Server):
    """ZNC in front of a server: one user with one network, which a client
    reaches with the password "user/network:password"; it keeps every
    channel's lines for the client that is away, and plays them back."""

    def __init__(self, directory, upstream_port, user='wanda', network='net', channel='#wicker'):
        super().__init__(directory)
        self.port = free_port()
        self.login = '%s/%s:%s' % (user, network, secrets.token_urlsafe(12))
        password = self.login.rsplit(':', 1)[1]
        salt = secrets.token_hex(10)
        os.makedirs(os.path.join(directory, 'configs'))
        with open(os.path.join(directory, 'configs', 'znc.conf'), 'w') as f:
            f.write(f"""Version = 1.8.2
<Listener l>
  Host = 127.0.0.1
  Port = {self.port}
  IPv4 = true
  IPv6 = false
  SSL = false
  AllowWeb = false
</Listener>
<User {user}>
  <Pass password>
    Method = sha256
    Hash = {hashlib.sha256((password + salt).encode()).hexdigest()}
    Salt = {salt}
  </Pass>
  Nick = {user}
  AltNick = {user}_
  Ident = {user}
  RealName = wicker test
  ChanBufferSize = 500
  AutoClearChanBuffer = false
  <Network {network}>
    Server = 127.0.0.1 {upstream_port}
    <Chan {channel}>
    </Chan>
  </Network>
</User>
""")

    def start(self):
        # As root it would wait 30 s first.
        give_to_nobody(self.dir)
        p = self.spawn(['znc', '--foreground', '--no-color', '--datadir', self.dir], 'znc.out',
                       user='nobody')
        ircd.wait_until('ZNC', lambda: listening(self.port), proc=p)


class Relay:
    """A TCP relay in front of a server: the test cuts its connections, and
    the process connects again while the server keeps its channels."""

    def __init__(self, port):
        self.upstream = port
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.pairs = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                down, _ = self.listener.accept()
            except OSError:
                return
            up = socket.create_connection(('127.0.0.1', self.upstream))
            self.pairs.append((down, up))
            for a, b in ((down, up), (up, down)):
                threading.Thread(target=self.pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def pipe(a, b):
        try:
            while data := a.recv(65536):
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        for pair in self.pairs:
            for s in pair:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.listener.close()
        self.cut()
        for pair in self.pairs:
            for s in pair:
                s.close()


class Fake:
    """An IRC server of the test's own, for what no real server sends. It
    lets each connection in (CAP LS with the capabilities it offers, ACK for
    each request, SASL PLAIN, 001 and 005 once the registration is done),
    answers PING, echoes JOINs, keeps what it heard, and sends what the test
    says. hook(link, line), when given, sees each line first; True skips
    the answer."""

    NAME = 'fake.test'

    def __init__(self, caps='', isupport='NICKLEN=30 CHANLIMIT=#:50'):
        self.caps, self.isupport, self.hook = caps, isupport, None
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.links = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            self.links.append(Link(self, sock))

    @property
    def link(self):
        return until('a connection', lambda: self.links and self.links[-1])

    def registered(self, count=1):
        """The count-th connection, once it has been let in."""
        until('registration %d' % count,
              lambda: len(self.links) >= count and self.links[count - 1].welcomed)
        return self.links[count - 1]

    def send(self, *lines):
        self.link.send(*lines)

    def close(self):
        self.listener.close()
        for link in self.links:
            link.close()


class Link:
    """One connection to the fake server."""

    def __init__(self, server, sock):
        self.server, self.sock = server, sock
        self.heard = []
        self.nick = None
        self.user = self.capping = self.welcomed = False
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buf = b''
        try:
            while data := self.sock.recv(65536):
                buf += data
                *lines, buf = buf.split(b'\n')
                for raw in lines:
                    self.hear(raw.rstrip(b'\r').decode('utf-8', 'replace'))
        except OSError:
            pass

    def hear(self, line):
        self.heard.append(line)
        s = self.server
        if s.hook and s.hook(self, line):
            return
        cmd, _, rest = line.partition(' ')
        cmd, arg = cmd.upper(), rest.removeprefix(':')
        if cmd == 'CAP':
            sub, _, caps = rest.partition(' ')
            if sub.upper() == 'LS':
                self.capping = True
                self.send(':%s CAP * LS :%s' % (s.NAME, s.caps))
            elif sub.upper() == 'REQ':
                self.send(':%s CAP * ACK %s' % (s.NAME, caps))
            elif sub.upper() == 'END':
                self.capping = False
                self.welcome()
        elif cmd == 'NICK':
            self.nick = arg
            if self.welcomed:
                self.send(':%s!u@fake.host NICK :%s' % (self.nick, arg))
        elif cmd == 'USER':
            self.user = True
            self.welcome()
        elif cmd == 'PING':
            self.send(':%s PONG %s :%s' % (s.NAME, s.NAME, arg))
        elif cmd == 'AUTHENTICATE':
            self.send('AUTHENTICATE +' if arg.upper() == 'PLAIN' else
                      ':%s 903 %s :SASL authentication successful' % (s.NAME, self.nick or '*'))
        elif cmd == 'JOIN' and self.welcomed:
            for channel in rest.split(' ')[0].split(','):
                self.send(':%s!u@fake.host JOIN %s' % (self.nick, channel))

    def welcome(self):
        if self.user and self.nick and not self.capping and not self.welcomed:
            n = self.server.NAME
            self.send(':%s 001 %s :Welcome' % (n, self.nick),
                      ':%s 005 %s %s :are supported by this server' % (n, self.nick, self.server.isupport),
                      ':%s 422 %s :MOTD File is missing' % (n, self.nick))
            self.welcomed = True

    def send(self, *lines):
        """Each line (str or bytes) with its CR LF."""
        data = b''.join((l if isinstance(l, bytes) else l.encode()) + b'\r\n' for l in lines)
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def joined(tree, server, *args):
    """The process, connected to the fake server and in #wicker."""
    proc = tree.start('--irc', '127.0.0.1:%d' % server.port, '--channel', '#wicker', *args)
    until('the join', lambda: any(t.startswith(':demo!') and 'JOIN #wicker' in t
                                  for t in tree.texts()))
    return proc


def assert_streams_unharmed(test, tree, early, marker):
    """A stream of the real wicker.cgi begun before hostile lines, and one
    begun after them, both get the marker line sent after them, and
    neither ends or sends the token."""
    late = tree.stream()
    for s in (early, late):
        until('the line after them', lambda: marker in s.out.text(), seconds=60)
        test.assertIsNone(s.poll())
        test.assertNotIn(tree.token, s.out.text())
    test.assertTrue(late.out.text().startswith('Status: 200 OK\r\n'))


def post(tree, target, text):
    """One command request to the real wicker.cgi, as the page sends a
    typed line."""
    cgi = os.environ.get('WICKER_CGI') or os.path.join(REPO, 'build', 'wicker.cgi')
    body = urllib.parse.urlencode({'network': 'default', 'auth': tree.token, 'type': 'command',
                                   'target': target, 'text': text}).encode()
    env = {'REQUEST_METHOD': 'POST', 'SERVER_PROTOCOL': 'HTTP/1.1', 'SCRIPT_NAME': '/wicker.cgi',
           'CONTENT_TYPE': 'application/x-www-form-urlencoded',
           'CONTENT_LENGTH': str(len(body)), 'PATH': '/usr/bin:/bin'}
    r = subprocess.run([cgi], cwd=tree.site, env=env, input=body, capture_output=True, check=True)
    if b'\r\n\r\nOK' not in r.stdout:
        raise AssertionError('wicker.cgi refused the command: %r' % r.stdout[:300])


# The notes that the page reads for the connection's state.
STATE_NOTES = ('-!- connected to ', '-!- registered with ', '-!- connection to ', '-!- lag ',
               '-!- local time is ', '-!- stopped')


def notes(tree):
    return [t for t in tree.texts() if t.startswith('-!- ')]


def remarks(tree):
    """The notes that say something else: what was refused, split, set
    aside or lost."""
    return [n for n in notes(tree) if not n.startswith(STATE_NOTES)]


def rss(proc, field='VmRSS'):
    """The process's resident size (or its peak, VmHWM) in KiB."""
    with open('/proc/%d/status' % proc.pid) as f:
        return int(dict(l.split(':', 1) for l in f)[field].split()[0])


def assert_held(test, proc, before):
    """The process's peak size grew by less than 8 MiB since it was before
    (KiB): hostile input is held to a bound, not kept. Under the sanitizers
    their own memory hides it."""
    if not os.environ.get('WICKER_SANITIZED'):
        test.assertLess(rss(proc, 'VmHWM') - before, 8 << 10)


def said(client, nick, target):
    """The texts of the messages that client got from nick to target, in
    order."""
    head = ' PRIVMSG %s :' % target
    return [l.split(head, 1)[1] for l in client.lines
            if l.startswith(':%s!' % nick) and head in l]


def rejoins(pieces, text):
    """Whether the pieces, in order, give back text: each where the one
    before it ended, or after the one space that its cut fell on."""
    at = 0
    for piece in pieces:
        if not piece:
            return False
        if text.startswith(piece, at):
            at += len(piece)
        elif text.startswith(' ' + piece, at):
            at += 1 + len(piece)
        else:
            return False
    return at == len(text)


def settled(value, quiet=2):
    """A check for until: true once value() has stayed the same for quiet
    seconds."""
    last = [object(), 0]

    def check():
        v, now = value(), time.monotonic()
        if v != last[0]:
            last[:] = [v, now]
            return False
        return now - last[1] >= quiet
    return check
