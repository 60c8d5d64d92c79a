"""IRC lines as the simulated server reads and writes them: tags, source,
command and parameters; the names it accepts; the time of a line."""

import re
import time

# A client line: 512 bytes, and message tags before them.
LINE_MAX = 512
TAGS_MAX = 8191
# The limits the server tells in 005, and keeps.
NICKLEN = 16
CHANNELLEN = 50
TOPICLEN = 390
KICKLEN = 255
AWAYLEN = 200
TARGETS = 4  # of a PRIVMSG or NOTICE
MODES = 4  # changes with a parameter in one MODE

NICK = re.compile(r'[A-Za-z\[\]\\`_^{|}][A-Za-z0-9\[\]\\`_^{|}-]*\Z')
# rfc1459 case mapping: []\~ are the upper case of {}|^.
FOLD = str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ[]\\~', 'abcdefghijklmnopqrstuvwxyz{}|^')

# Commands whose last parameter is text, written with its colon whatever
# it holds, as servers write them: these, extended-join's real name, and
# every numeric but those that end in a word.
TEXT = {'PRIVMSG', 'NOTICE', 'TOPIC', 'PART', 'KICK', 'QUIT', 'ERROR', 'AWAY', 'NICK', 'PING',
        'PONG', 'CAP', 'FAIL'}
WORD_NUMERICS = {'004', '324', '329', '333', '341'}

ESCAPES = {':': ';', 's': ' ', '\\': '\\', 'r': '\r', 'n': '\n'}
UNESCAPES = {v: '\\' + k for k, v in ESCAPES.items()}


class Message:
    """One line: tags (a dict, '+' ones the clients' own), source, command
    and parameters, and the time the server saw it."""

    def __init__(self, source, command, *params, tags=None):
        self.tags = tags or {}
        self.source = source
        self.command = command
        self.params = list(params)
        self.time = time.time()

    def render(self, tags=None):
        """The line without its line end, with the tags given."""
        out = []
        if tags:
            out.append('@' + ';'.join(k + ('=' + escape(v) if v else '') for k, v in tags.items()))
        if self.source:
            out.append(':' + self.source)
        out.append(self.command)
        params = list(self.params)
        if params:
            last = params.pop()
            out += params
            numeric = self.command.isdigit() and self.command not in WORD_NUMERICS
            text = (self.command in TEXT or numeric or (self.command == 'JOIN' and len(self.params) == 3)
                    or last == '' or ' ' in last or last.startswith(':'))
            out.append(':' + last if text else last)
        return ' '.join(out)


def parse(line):
    """The Message of a client's line, or None for one without a command."""
    tags = {}
    if line.startswith('@'):
        raw, _, line = line.partition(' ')
        for item in raw[1:].split(';'):
            key, _, value = item.partition('=')
            if key:
                tags[key] = unescape(value)
        line = line.lstrip(' ')
    source = ''
    if line.startswith(':'):
        source, _, line = line.partition(' ')
        source = source[1:]
    head, colon, trailing = line.partition(' :')
    words = head.split()
    if not words:
        return None
    params = words[1:] + ([trailing] if colon else [])
    return Message(source, words[0].upper(), *params, tags=tags)


def escape(value):
    return ''.join(UNESCAPES.get(c, c) for c in value)


def unescape(value):
    out = []
    chars = iter(value)
    for c in chars:
        out.append(ESCAPES.get(next(chars, ''), '') if c == '\\' else c)
    return ''.join(out)


def fold(name):
    return name.translate(FOLD)


def valid_nick(nick):
    return len(nick) <= NICKLEN and bool(NICK.match(nick))


def valid_channel(name):
    return (name.startswith('#') and 1 < len(name) <= CHANNELLEN
            and not any(c in name for c in ' ,\x07'))


def iso_time(seconds):
    """server-time's form: 2024-05-01T08:01:05.123Z."""
    whole, ms = divmod(round(seconds * 1000), 1000)
    return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(whole)) + '.%03dZ' % ms


def mask_matches(mask, name):
    """Whether a ban mask (* and ? wildcards) covers nick!user@host."""
    pattern = ''.join('.*' if c == '*' else '.' if c == '?' else re.escape(c) for c in fold(mask))
    return re.fullmatch(pattern, fold(name), re.S) is not None
