#!/usr/bin/python3
"""Demo connection process for one network directory.

Keeps the directory the way a real connection process does: log lines
"date time text" appended to the file that `current` names, command files
taken from outq/ in name order and removed, and a rotation now and then.

Offline mode answers each command itself, as an IRC server would echo it,
and lets a couple of simulated users talk. IRC mode connects to a server,
registers, joins a channel, logs what it receives and sends what it takes
from outq/.

SIGUSR1 rotates the log at once.
"""

import argparse
import os
import random
import re
import select
import signal
import socket
import sys
import time

POLL_SECONDS = 0.05
# An IRC line is at most 512 bytes with its CR LF.
LINE_MAX = 512
COMMAND_FILE = re.compile(r'cgi\.\d+')
LOG_FILE = re.compile(r'log\.(\d+)')


class Log:
    def __init__(self, netdir, rotate_lines):
        self.dir = netdir
        self.rotate_lines = rotate_lines
        self.count = 0
        self.rotate_now = False
        signal.signal(signal.SIGUSR1, self.ask_rotate)
        try:
            self.name = os.readlink(self.path('current'))
        except FileNotFoundError:
            self.name = self.next_name()
            self.create(self.name)
            self.switch(self.name)
        self.fd = self.open(self.name)

    def path(self, name):
        return os.path.join(self.dir, name)

    def next_name(self):
        numbers = [int(m.group(1)) for n in os.listdir(self.dir)
                   if (m := LOG_FILE.fullmatch(n))]
        return 'log.%06d' % (max(numbers, default=0) + 1)

    def create(self, name):
        os.close(os.open(self.path(name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))

    def open(self, name):
        return os.open(self.path(name), os.O_WRONLY | os.O_APPEND)

    def switch(self, name):
        # A new link renamed over the old one: a reader never finds no link.
        tmp = self.path('.current.new')
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(name, tmp)
        os.replace(tmp, self.path('current'))

    def append(self, text):
        """Appends one line; text is bytes or str and must be one line."""
        if isinstance(text, str):
            text = text.encode('utf-8', 'replace')
        text = text.replace(b'\r', b' ').replace(b'\n', b' ').replace(b'\0', b' ')
        stamp = time.strftime('%Y-%m-%d %H:%M:%S').encode()
        # One write per whole line: a reader never sees a line half written.
        os.write(self.fd, stamp + b' ' + text + b'\n')

    def ask_rotate(self, *_):
        self.rotate_now = True

    def rotate_if_asked(self):
        """SIGUSR1 asks for a rotation; it happens between two lines."""
        if self.rotate_now:
            self.rotate_now = False
            self.rotate()

    def write(self, text):
        self.append(text)
        self.count += 1
        if self.rotate_lines and self.count >= self.rotate_lines:
            self.rotate()

    def rotate(self):
        # The order a reader needs: the next file exists before the old one
        # names it, and `current` moves only after that.
        new = self.next_name()
        self.create(new)
        self.append('NEXTLOG ' + new)
        self.switch(new)
        os.close(self.fd)
        self.name = new
        self.fd = self.open(new)
        self.count = 0


def take_commands(outq):
    """Returns the lines of the command files in outq/, in name order,
    removing each file once read."""
    try:
        names = sorted(n for n in os.listdir(outq) if COMMAND_FILE.fullmatch(n))
    except FileNotFoundError:
        return []
    lines = []
    for name in names:
        path = os.path.join(outq, name)
        try:
            with open(path, 'rb') as f:
                data = f.read()
            os.unlink(path)
        except FileNotFoundError:
            continue
        lines += [l.rstrip(b'\r') for l in data.split(b'\n') if l.strip(b'\r')]
    return lines


def split_message(line):
    """Splits a raw IRC line without prefix into its command and parameters."""
    head, sep, trailing = line.partition(b' :')
    words = head.split()
    if not words:
        return b'', []
    params = words[1:] + ([trailing] if sep else [])
    return words[0].upper(), params


def fit(line):
    """The line as lines that fit the IRC limit, and why it changed (or
    None): a message or notice too long is split at UTF-8 character
    boundaries, at spaces where it can; any other line too long is
    refused (no lines)."""
    if len(line) + 2 <= LINE_MAX:
        return [line], None
    cmd, params = split_message(line)
    if cmd not in (b'PRIVMSG', b'NOTICE') or len(params) != 2 or not params[1]:
        return [], 'refused a %d-byte %s line: an IRC line holds %d bytes with its line end' % (
            len(line) + 2, cmd.decode('ascii', 'replace') or 'empty', LINE_MAX)
    head = cmd + b' ' + params[0] + b' :'
    text = params[1]
    # An action keeps its wrapper on every piece.
    wrap = (b'\x01ACTION ', b'\x01') if text.startswith(b'\x01ACTION ') else (b'', b'')
    if wrap[0]:
        text = text[len(wrap[0]):].rstrip(b'\x01')
    room = LINE_MAX - 2 - len(head) - len(wrap[0]) - len(wrap[1])
    if room < 16:
        return [], 'refused a %d-byte line: its target leaves no room for text' % (len(line) + 2)
    pieces = []
    while text:
        cut = len(text) if len(text) <= room else boundary(text, room)
        pieces.append(head + wrap[0] + text[:cut].rstrip(b' ') + wrap[1])
        text = text[cut:].lstrip(b' ')
    return pieces, 'split a %d-byte line into %d: an IRC line holds %d bytes with its line end' % (
        len(line) + 2, len(pieces), LINE_MAX)


def boundary(text, room):
    """Where to cut text to keep at most room bytes: after the last space
    in the second half of them, else before the last whole UTF-8 character."""
    space = text.rfind(b' ', room // 2, room + 1)
    if space > 0:
        return space + 1
    cut = room
    while cut > 0 and text[cut] & 0xC0 == 0x80:
        cut -= 1
    return cut


class Offline:
    SERVER = b'irc.offline.demo'
    USERS = ['alice', 'bob']
    CHATTER = [
        'anyone tried the new build?',
        'the log rotated again, nothing lost',
        'lunch in ten minutes?',
        'I reloaded the page and the history came right back',
        'works for me',
        'brb',
        'that was quick',
    ]

    def __init__(self, log, outq, nick, channel, chatter):
        self.log = log
        self.outq = outq
        self.nick = nick.encode()
        self.channels = [channel.encode()]
        self.chatter = chatter
        self.next_chat = time.monotonic() + chatter

    def prefix(self, nick=None):
        nick = nick or self.nick
        return b':' + nick + b'!' + nick + b'@offline.demo'

    def run(self):
        self.log.write(b':' + self.SERVER + b' 001 ' + self.nick +
                       b' :Welcome to the offline demo network')
        self.joined(self.channels[0])
        while True:
            self.log.rotate_if_asked()
            for line in take_commands(self.outq):
                for part in self.fitted(line):
                    self.answer(part)
            if self.chatter and time.monotonic() >= self.next_chat:
                self.chat()
            time.sleep(POLL_SECONDS)

    def joined(self, ch):
        # What a server sends on a join: the join, the names, their end.
        server = b':' + self.SERVER + b' '
        self.log.write(self.prefix() + b' JOIN ' + ch)
        self.log.write(server + b'353 ' + self.nick + b' = ' + ch + b' :' + self.nick +
                       b' @alice bob')
        self.log.write(server + b'366 ' + self.nick + b' ' + ch + b' :End of /NAMES list.')

    def fitted(self, line):
        lines, why = fit(line)
        if why:
            self.log.write('-!- ' + why)
        return lines

    def chat(self):
        user = random.choice(self.USERS).encode()
        where = random.choice(self.channels)
        text = random.choice(self.CHATTER).encode()
        self.log.write(self.prefix(user) + b' PRIVMSG ' + where + b' :' + text)
        self.next_chat = time.monotonic() + self.chatter * random.uniform(0.5, 1.5)

    def answer(self, line):
        cmd, params = split_message(line)
        me = self.prefix()
        if cmd in (b'PRIVMSG', b'NOTICE') and len(params) == 2:
            self.log.write(me + b' ' + cmd + b' ' + params[0] + b' :' + params[1])
        elif cmd == b'JOIN' and params:
            for ch in params[0].split(b','):
                if ch not in self.channels:
                    self.channels.append(ch)
                self.joined(ch)
        elif cmd == b'PART' and params:
            for ch in params[0].split(b','):
                if ch in self.channels and len(self.channels) > 1:
                    self.channels.remove(ch)
                self.log.write(me + b' PART ' + ch + b' :' + (params[1:] or [b''])[0])
        elif cmd == b'NICK' and params:
            self.log.write(me + b' NICK :' + params[0])
            self.nick = params[0]
        elif cmd == b'TOPIC' and len(params) == 2:
            self.log.write(me + b' TOPIC ' + params[0] + b' :' + params[1])
        elif cmd == b'PING':
            self.log.write(b':' + self.SERVER + b' PONG ' + self.SERVER + b' :' +
                           (params or [b''])[0])
        else:
            self.log.write(b':' + self.SERVER + b' 421 ' + self.nick + b' ' + cmd +
                           b' :Unknown command (offline demo)')


class IRC:
    def __init__(self, log, outq, server, nick, channel):
        self.log = log
        self.outq = outq
        host, _, port = server.rpartition(':')
        self.addr = (host, int(port))
        self.nick = nick.encode()
        self.channel = channel.encode()
        self.sock = None

    def run(self):
        while True:
            try:
                self.sock = socket.create_connection(self.addr, timeout=10)
            except OSError as e:
                self.log.write('-!- cannot connect to %s:%d: %s' % (*self.addr, e.strerror))
                time.sleep(3)
                continue
            self.session()
            self.sock.close()
            self.log.write('-!- connection to %s:%d lost; reconnecting' % self.addr)
            time.sleep(2)

    def send(self, line):
        self.sock.sendall(line + b'\r\n')

    def session(self):
        registered = False
        buf = b''
        self.send(b'NICK ' + self.nick)
        self.send(b'USER ' + self.nick + b' 0 * :wicker demo')
        while True:
            self.log.rotate_if_asked()
            ready, _, _ = select.select([self.sock], [], [], POLL_SECONDS)
            if ready:
                try:
                    data = self.sock.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                buf += data
                *lines, buf = buf.split(b'\n')
                for line in lines:
                    registered = self.received(line.rstrip(b'\r'), registered)
            # Commands wait in outq until the server has let us in.
            if registered:
                for line in take_commands(self.outq):
                    lines, why = fit(line)
                    if why:
                        self.log.write('-!- ' + why)
                    for part in lines:
                        self.send(part)
                        self.echo(part)

    def received(self, line, registered):
        if not line:
            return registered
        prefix = b''
        rest = line
        if line.startswith(b':'):
            prefix, _, rest = line[1:].partition(b' ')
        cmd, params = split_message(rest)
        if cmd == b'PING':
            self.send(b'PONG :' + (params or [b''])[0])
            return registered
        self.log.write(line)
        if cmd == b'001':
            self.nick = params[0]
            self.send(b'JOIN ' + self.channel)
            return True
        if cmd == b'433' and not registered:
            self.nick += b'_'
            self.send(b'NICK ' + self.nick)
        if cmd == b'NICK' and prefix.split(b'!')[0] == self.nick and params:
            self.nick = params[0]
        return registered

    def echo(self, line):
        # The server does not send our own messages back; log them as the
        # other members of the channel see them.
        cmd, params = split_message(line)
        if cmd in (b'PRIVMSG', b'NOTICE') and len(params) == 2:
            self.log.write(b':' + self.nick + b' ' + cmd + b' ' + params[0] +
                           b' :' + params[1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('netdir', help='the network directory (holds current, outq/)')
    ap.add_argument('--irc', metavar='HOST:PORT', help='connect to this IRC server')
    ap.add_argument('--nick', default='demo')
    ap.add_argument('--channel', default='#wicker')
    ap.add_argument('--rotate-lines', type=int, default=200,
                    help='rotate the log after this many lines (0: never)')
    ap.add_argument('--chatter', type=float, default=12,
                    help='offline: seconds between lines of the simulated users (0: none)')
    args = ap.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    os.makedirs(os.path.join(args.netdir, 'outq'), exist_ok=True)
    log = Log(args.netdir, args.rotate_lines)
    outq = os.path.join(args.netdir, 'outq')
    try:
        if args.irc:
            IRC(log, outq, args.irc, args.nick, args.channel).run()
        else:
            Offline(log, outq, args.nick, args.channel, args.chatter).run()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
