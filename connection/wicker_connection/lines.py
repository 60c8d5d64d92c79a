"""IRC lines as bytes: taking them apart, holding them to the line limit,
and what of them may go into the log."""

# An IRC line is at most 512 bytes with its CR LF.
LINE_MAX = 512
# What a server may send as one line: the 512 bytes and 8,191 more of
# message tags, with room to spare. A longer one is no IRC and is dropped.
RECEIVED_MAX = 16384


def untagged(line):
    """The line from its source or command on: leading blanks and message
    tags skipped."""
    line = line.lstrip(b' ')
    if line.startswith(b'@'):
        line = line.partition(b' ')[2].lstrip(b' ')
    return line


def split_message(line):
    """Splits a raw IRC line into its command (upper case) and parameters,
    skipping message tags and a source."""
    line = untagged(line)
    if line.startswith(b':'):
        line = line.partition(b' ')[2]
    head, sep, trailing = line.partition(b' :')
    words = head.split()
    if not words:
        return b'', []
    params = words[1:] + ([trailing] if sep else [])
    return words[0].upper(), params


def source_nick(line):
    """The nick of a received line's source, or b''."""
    line = untagged(line)
    if not line.startswith(b':'):
        return b''
    return line[1:].partition(b' ')[0].partition(b'!')[0].partition(b'@')[0]


def is_rotation(line):
    """Whether the line's IRC command is NEXTLOG, in any case. Logged, such
    a line could pass for the log's own rotation line."""
    return split_message(line)[0] == b'NEXTLOG'


def why_unsendable(line):
    """Why a line must not be sent as it is, or None."""
    if b'\r' in line or b'\n' in line or b'\0' in line:
        return 'refused a line holding a CR, LF or NUL byte: it would be more than one IRC line'
    if is_rotation(line):
        return 'refused a NEXTLOG line: it would read as a rotation of the log'
    return None


# The mechanism names that an AUTHENTICATE line may carry in the clear;
# every other payload is a credential.
SASL_MECHANISMS = {b'PLAIN', b'EXTERNAL', b'SCRAM-SHA-1', b'SCRAM-SHA-256',
                   b'SCRAM-SHA-512', b'ECDSA-NIST256P-CHALLENGE', b'+', b'*'}
# Services commands whose words after the first carry the account password.
SERVICES = {b'NICKSERV', b'NS'}
SERVICES_SECRET = {b'IDENTIFY', b'REGISTER'}


def redact(line):
    """The line as it may be logged: a password it carries becomes ***."""
    cmd, params = split_message(line)
    if cmd == b'PASS' and params:
        return b'PASS ***'
    if cmd == b'OPER' and len(params) >= 2:
        return b'OPER ' + params[0] + b' ***'
    if cmd == b'AUTHENTICATE' and params and params[0].upper() not in SASL_MECHANISMS:
        return b'AUTHENTICATE ***'
    if cmd in SERVICES and params and params[0].split(b' ')[0].upper() in SERVICES_SECRET:
        return cmd + b' ' + params[0].split(b' ')[0] + b' ***'
    if (cmd in (b'PRIVMSG', b'NOTICE') and len(params) == 2 and params[0].upper() == b'NICKSERV'
            and params[1].split(b' ')[0].upper() in SERVICES_SECRET):
        return cmd + b' ' + params[0] + b' :' + params[1].split(b' ')[0] + b' ***'
    return line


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


def outgoing(line, log, note):
    """What goes out for a line of a command file: nothing when it may not be
    sent, several lines when it is too long for one; a note in the log says
    what changed, and note() why a line was refused."""
    why = why_unsendable(line)
    if why:
        note(why)
        log.write('-!- ' + why)
        return []
    lines, why = fit(line)
    if why:
        log.write('-!- ' + why)
    return lines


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


class Receiver:
    """Cuts what a server sends into lines, less their CR LF. A line longer
    than RECEIVED_MAX is dropped whole, telling dropped(), and no more than
    that much of it is ever held: a server cannot fill the process's memory,
    nor the log, whose lines hold at most 65,535 bytes."""

    def __init__(self, dropped):
        self.rest = b''
        self.skipping = False   # in a line too long, until its line feed
        self.dropped = dropped

    def feed(self, data):
        lines = (self.rest + data).split(b'\n')
        self.rest = lines.pop()
        if self.skipping:
            if not lines:
                self.rest = b''
                return []
            lines.pop(0)
            self.skipping = False
        kept = []
        for line in lines:
            line = line.rstrip(b'\r')
            if len(line) > RECEIVED_MAX:
                self.dropped()
            else:
                kept.append(line)
        # The rest may still be waiting for its CR as well as its LF.
        if len(self.rest) > RECEIVED_MAX + 1:
            self.dropped()
            self.rest = b''
            self.skipping = True
        return kept
