"""The demo's offline network: every command is answered as a server would
answer it, and a couple of simulated users talk now and then. It logs the
lines it is sent as sent (no source) and its answers with their source,
as a real connection process would."""

import random
import time

from .lines import outgoing, redact, split_message
from .outq import take_commands

POLL_SECONDS = 0.05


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

    def __init__(self, log, outq, note, nick, channels, chatter):
        self.log = log
        self.outq = outq
        self.note = note
        self.nick = nick.encode()
        self.channels = [c.encode() for c in channels]
        self.chatter = chatter
        self.next_chat = time.monotonic() + chatter

    def prefix(self, nick=None):
        nick = nick or self.nick
        return b':' + nick + b'!' + nick + b'@offline.demo'

    def server(self, text):
        self.log.write(b':' + self.SERVER + b' ' + text)

    def run(self):
        self.sent(b'NICK ' + self.nick)
        self.sent(b'USER ' + self.nick + b' 0 * :wicker demo')
        self.server(b'001 ' + self.nick + b' :Welcome to the offline demo network')
        joining, self.channels = self.channels, []
        for ch in joining:
            self.answer(b'JOIN ' + ch)
        while True:
            self.log.rotate_if_asked()
            for line in take_commands(self.outq, self.note):
                for part in outgoing(line, self.log, self.note):
                    self.answer(part)
            if self.chatter and time.monotonic() >= self.next_chat:
                self.chat()
            time.sleep(POLL_SECONDS)

    def sent(self, line):
        self.log.write(redact(line))

    def joined(self, ch):
        # What a server sends on a join: the join, the names, their end.
        self.log.write(self.prefix() + b' JOIN ' + ch)
        self.server(b'353 ' + self.nick + b' = ' + ch + b' :' + self.nick + b' @alice bob')
        self.server(b'366 ' + self.nick + b' ' + ch + b' :End of /NAMES list.')

    def chat(self):
        if self.channels:
            user = random.choice(self.USERS).encode()
            where = random.choice(self.channels)
            text = random.choice(self.CHATTER).encode()
            self.log.write(self.prefix(user) + b' PRIVMSG ' + where + b' :' + text)
        self.next_chat = time.monotonic() + self.chatter * random.uniform(0.5, 1.5)

    def answer(self, line):
        """Logs the line as sent, then what a server would send back. A
        message gets no answer, as from a server without echo-message."""
        self.sent(line)
        cmd, params = split_message(line)
        me = self.prefix()
        if cmd in (b'PRIVMSG', b'NOTICE') and len(params) == 2:
            return
        if cmd == b'JOIN' and params:
            for ch in params[0].split(b','):
                if ch not in self.channels:
                    self.channels.append(ch)
                self.joined(ch)
        elif cmd == b'PART' and params:
            for ch in params[0].split(b','):
                if ch in self.channels:
                    self.channels.remove(ch)
                self.log.write(me + b' PART ' + ch + b' :' + (params[1:] or [b''])[0])
        elif cmd == b'NICK' and params:
            self.log.write(me + b' NICK :' + params[0])
            self.nick = params[0]
        elif cmd == b'TOPIC' and len(params) == 2:
            self.log.write(me + b' TOPIC ' + params[0] + b' :' + params[1])
        elif cmd == b'PING':
            self.server(b'PONG ' + self.SERVER + b' :' + (params or [b''])[0])
        elif cmd not in (b'PONG', b'CAP', b'QUIT'):
            self.server(b'421 ' + self.nick + b' ' + cmd + b' :Unknown command (offline demo)')
