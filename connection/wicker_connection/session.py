"""The IRC side: a connection to one server, kept up for good. It logs every
line it receives but NEXTLOG ones, and every line it sends as sent, with no
source and with passwords replaced."""

import base64
import select
import socket
import ssl
import time

from .lines import (RECEIVED_MAX, Receiver, is_rotation, outgoing, redact, source_nick,
                    split_message, why_unsendable)
from .outq import take_commands

POLL_SECONDS = 0.05
# Reconnecting waits this long at first, twice as long after each failure.
FIRST_DELAY, MAX_DELAY = 2, 300
# A server silent this long is asked whether it is there; one that stays
# silent as long again is given up.
QUIET_SECONDS = 150
SASL_CHUNK = 400


class Lost(Exception):
    """The connection is gone; the text says why."""


class Session:
    def __init__(self, log, outq, note, server, nick, channels, tls=False, ca_file=None,
                 user=None, realname='wicker', password=None, sasl=None, echo=True):
        """server: (host, port); password: the server password (PASS) or
        None; sasl: (account, password) or None; note: where the process
        tells its own log what the network's log must not hold."""
        self.log = log
        self.outq = outq
        self.note = note
        self.addr = server
        self.tls = ssl.create_default_context(cafile=ca_file) if tls else None
        self.want_nick = nick.encode()
        self.user = (user or nick).encode()
        self.realname = realname.encode()
        self.password = password
        self.sasl = sasl
        self.echo = echo
        self.channels = [c.encode() for c in channels]
        self.sock = None
        self.registered = False

    def where(self):
        return '%s:%d' % self.addr

    def run(self):
        delay = FIRST_DELAY
        while True:
            try:
                self.connect()
                self.session()
            except (SystemExit, KeyboardInterrupt):
                self.quit()
                raise
            except Lost as e:
                why = str(e)
            except (OSError, ssl.SSLError) as e:
                why = getattr(e, 'verify_message', None) or e.strerror or str(e)
                if isinstance(e, ssl.SSLCertVerificationError):
                    why = 'certificate refused: ' + why
            finally:
                if self.sock:
                    self.sock.close()
                    self.sock = None
            if self.registered:
                delay = FIRST_DELAY
            self.log.write('-!- connection to %s: %s; trying again in %d s' % (
                self.where(), why, delay))
            self.wait(delay)
            delay = min(delay * 2, MAX_DELAY)

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.log.rotate_if_asked()
            time.sleep(POLL_SECONDS)

    def connect(self):
        self.registered = False
        sock = socket.create_connection(self.addr, timeout=30)
        if self.tls:
            try:
                sock = self.tls.wrap_socket(sock, server_hostname=self.addr[0])
            except BaseException:
                sock.close()
                raise
        self.sock = sock

    def quit(self):
        # Told to stop: say goodbye, so the server does not wait for us.
        if self.sock and self.registered:
            try:
                self.send(b'QUIT :wicker-connection stopped')
            except Lost:
                pass

    def send(self, line):
        why = why_unsendable(line)
        if why:
            self.note(why)
            self.log.write('-!- ' + why)
            return
        try:
            self.sock.sendall(line + b'\r\n')
        except OSError as e:
            raise Lost('cannot send: ' + (e.strerror or str(e)))
        self.log.write(redact(line))

    def session(self):
        self.nick = self.want_nick
        self.caps = b''
        self.asked = False
        if self.password is not None:
            self.send(b'PASS ' + self.password)
        self.send(b'CAP LS 302')
        self.send(b'NICK ' + self.nick)
        self.send(b'USER ' + self.user + b' 0 * :' + self.realname)
        receiver = Receiver(lambda: self.note('dropped a line of over %d bytes from %s' % (
            RECEIVED_MAX, self.where())))
        heard = time.monotonic()
        while True:
            self.log.rotate_if_asked()
            # TLS may hold decrypted bytes that select cannot see.
            pending = self.tls and self.sock.pending()
            if pending or select.select([self.sock], [], [], POLL_SECONDS)[0]:
                try:
                    data = self.sock.recv(65536)
                except (OSError, ssl.SSLError) as e:
                    raise Lost(e.strerror or str(e))
                if not data:
                    raise Lost('closed by the server')
                heard = time.monotonic()
                self.asked = False
                for line in receiver.feed(data):
                    self.received(line)
            quiet = time.monotonic() - heard
            if quiet > 2 * QUIET_SECONDS:
                raise Lost('no answer for %d s' % quiet)
            if quiet > QUIET_SECONDS and not self.asked:
                self.asked = True
                self.send(b'PING :' + self.addr[0].encode())
            # Commands wait in outq until the server has let us in.
            if self.registered:
                for line in take_commands(self.outq, self.note):
                    for part in outgoing(line, self.log, self.note):
                        self.send(part)

    def received(self, line):
        if not line:
            return
        if is_rotation(line):
            self.note('dropped a NEXTLOG line from %s: %r' % (self.where(), line[:200]))
            return
        self.log.write(line)
        cmd, p = split_message(line)
        me = source_nick(line) == self.nick
        if cmd == b'PING':
            self.send(b'PONG :' + (p or [b''])[-1])
        elif cmd == b'CAP' and len(p) >= 3:
            self.cap(p[1].upper(), p[2:])
        elif cmd == b'AUTHENTICATE' and p == [b'+'] and self.sasl:
            self.authenticate()
        elif cmd in (b'903', b'904', b'905', b'906', b'907'):
            if cmd != b'903':
                self.log.write('-!- SASL authentication as %s failed' % self.sasl[0])
            self.send(b'CAP END')
        elif cmd == b'001' and p:
            self.nick = p[0]
            self.registered = True
            if self.channels:
                self.send(b'JOIN ' + b','.join(self.channels))
        elif cmd in (b'432', b'433') and not self.registered:
            self.nick = self.nick[:28] + b'_'
            self.send(b'NICK ' + self.nick)
        elif cmd == b'NICK' and me and p:
            self.nick = p[0]
        elif cmd == b'JOIN' and me and p:
            for ch in p[0].split(b','):
                if ch not in self.channels:
                    self.channels.append(ch)
        elif (cmd == b'PART' and me and p) or (cmd == b'KICK' and len(p) >= 2 and p[1] == self.nick):
            gone = p[0].split(b',')
            self.channels = [c for c in self.channels if c not in gone]

    def cap(self, sub, p):
        """The capability talk before registration: ask for echo-message and
        sasl when offered, authenticate, then end it."""
        if sub == b'LS':
            more = len(p) > 1 and p[0] == b'*'
            self.caps += b' ' + p[-1]
            if more:
                return
            offered = {c.split(b'=')[0] for c in self.caps.split()}
            want = [c for c, on in ((b'echo-message', self.echo), (b'sasl', self.sasl)) if on]
            if self.sasl and b'sasl' not in offered:
                self.log.write('-!- the server offers no SASL: going on without it')
            want = [c for c in want if c in offered]
            self.send(b'CAP REQ :' + b' '.join(want) if want else b'CAP END')
        elif sub == b'ACK':
            if self.sasl and b'sasl' in p[-1].split():
                self.send(b'AUTHENTICATE PLAIN')
            else:
                self.send(b'CAP END')
        elif sub == b'NAK':
            self.send(b'CAP END')

    def authenticate(self):
        account, password = self.sasl
        payload = base64.b64encode(account.encode() + b'\0' + account.encode() + b'\0' + password)
        chunks = [payload[i:i + SASL_CHUNK] for i in range(0, len(payload), SASL_CHUNK)]
        # A payload that fills its last chunk is ended by an empty one.
        if not chunks or len(chunks[-1]) == SASL_CHUNK:
            chunks.append(b'+')
        for chunk in chunks:
            self.send(b'AUTHENTICATE ' + chunk)
