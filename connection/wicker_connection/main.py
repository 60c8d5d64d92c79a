"""The command line and the configuration file."""

import argparse
import os
import signal
import stat
import sys

from .log import Log

USAGE = """Keeps one IRC network's directory for wicker.cgi: appends what
happens to log files that `current` names, rotates them, and sends the
lines that command files in outq/ hold. With --irc it stays connected to
an IRC server; without, it answers by itself, as the demo's offline
network. A configuration file holds the same settings as the options,
one "name = value" a line; options given on the command line win.
SIGUSR1 rotates the log at once."""

# Settings that are switches: "name = yes" or "no" in a configuration file.
SWITCHES = {'tls', 'echo-message', 'daily'}


def options():
    ap = argparse.ArgumentParser(prog='wicker-connection', description=USAGE,
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 allow_abbrev=False)
    ap.add_argument('netdir', help='the network directory (holds current, outq/)')
    ap.add_argument('--config', metavar='FILE', help='read settings from FILE first')
    ap.add_argument('--irc', metavar='HOST:PORT', help='connect to this IRC server')
    ap.add_argument('--tls', action=argparse.BooleanOptionalAction, default=False,
                    help="speak TLS, checking the server's certificate")
    ap.add_argument('--ca-file', metavar='FILE',
                    help="trust the certificates in FILE instead of the system's")
    ap.add_argument('--nick', default='demo')
    ap.add_argument('--user', help='the user name (default: the nick)')
    ap.add_argument('--realname', default='wicker')
    ap.add_argument('--channel', '--channels', dest='channels', default='#wicker',
                    help='channels to join, separated by commas ("": none)')
    ap.add_argument('--password-file', metavar='FILE',
                    help='send the server password (PASS) held in FILE')
    ap.add_argument('--sasl-user', metavar='ACCOUNT', help='log in with SASL PLAIN as ACCOUNT')
    ap.add_argument('--sasl-password-file', metavar='FILE',
                    help="the SASL account's password")
    ap.add_argument('--echo-message', action=argparse.BooleanOptionalAction, default=True,
                    help='ask the server to echo our messages back, where it can')
    ap.add_argument('--rotate-lines', type=int, default=0, metavar='N',
                    help='rotate the log after N lines (0: never)')
    ap.add_argument('--rotate-size', type=size, default=0, metavar='BYTES',
                    help='rotate the log once it holds BYTES (a k, M or G may follow; 0: never)')
    ap.add_argument('--daily', action=argparse.BooleanOptionalAction, default=False,
                    help='rotate the log when the day changes')
    ap.add_argument('--chatter', type=float, default=12,
                    help='offline: seconds between lines of the simulated users (0: none)')
    return ap


def size(text):
    units = {'k': 1 << 10, 'm': 1 << 20, 'g': 1 << 30}
    scale = units.get(text[-1:].lower(), 1)
    return int(text[:-1] if scale > 1 else text) * scale


def config_args(path):
    """The settings of a configuration file as options."""
    args = []
    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            name, eq, value = (s.strip() for s in line.partition('='))
            if not eq or not name:
                raise SystemExit('%s:%d: want "name = value"' % (path, n))
            if name in SWITCHES:
                if value.lower() not in ('yes', 'no', 'true', 'false', 'on', 'off'):
                    raise SystemExit('%s:%d: %s is yes or no' % (path, n, name))
                on = value.lower() in ('yes', 'true', 'on')
                args.append('--' + ('' if on else 'no-') + name)
            elif name in ('netdir', 'config'):
                raise SystemExit('%s:%d: %s is given on the command line' % (path, n, name))
            else:
                args.append('--%s=%s' % (name, value))
    return args


def parse(argv):
    ap = options()
    args = ap.parse_args(argv)
    if args.config:
        try:
            first = config_args(args.config)
        except OSError as e:
            raise SystemExit('%s: %s' % (args.config, e.strerror))
        # Unknown names in the file are refused like unknown options.
        args = ap.parse_args(first + argv)
    if bool(args.sasl_user) != bool(args.sasl_password_file):
        ap.error('--sasl-user and --sasl-password-file go together')
    return args


def read_secret(path):
    """The first line of a file that only this process's user may read: a
    secret in a file that others can read is refused, not used."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError as e:
        raise SystemExit('%s: %s' % (path, e.strerror))
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise SystemExit('%s: not a regular file' % path)
        if st.st_mode & 0o077 or st.st_uid != os.geteuid():
            raise SystemExit('%s: others may read it (mode %04o, owner %d): make it mode 0600, '
                             'owned by the user that runs this' % (
                                 path, stat.S_IMODE(st.st_mode), st.st_uid))
        secret = os.read(fd, 65536).split(b'\n')[0].rstrip(b'\r')
    finally:
        os.close(fd)
    if not secret:
        raise SystemExit('%s: empty' % path)
    return secret


def server_address(text):
    host, colon, port = text.rpartition(':')
    if not colon or not host or not port.isdigit():
        raise SystemExit('--irc wants HOST:PORT, not %r' % text)
    return host.strip('[]'), int(port)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    name = os.path.basename(os.path.abspath(args.netdir))

    def note(text):
        # The process's own log (standard error, the journal under systemd):
        # what the network's log must not hold.
        print('wicker-connection: %s: %s' % (name, text), file=sys.stderr, flush=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # The first log and `current` come before anything else: a browser may
    # connect at once.
    os.makedirs(os.path.join(args.netdir, 'outq'), exist_ok=True)
    log = Log(args.netdir, args.rotate_lines, args.rotate_size, args.daily)
    outq = os.path.join(args.netdir, 'outq')
    channels = [c for c in args.channels.split(',') if c]
    try:
        if args.irc:
            from .session import Session
            password = read_secret(args.password_file) if args.password_file else None
            sasl = (args.sasl_user, read_secret(args.sasl_password_file)) if args.sasl_user else None
            Session(log, outq, note, server_address(args.irc), args.nick, channels, tls=args.tls,
                    ca_file=args.ca_file, user=args.user, realname=args.realname,
                    password=password, sasl=sasl, echo=args.echo_message).run()
        else:
            from .offline import Offline
            Offline(log, outq, note, args.nick, channels, args.chatter).run()
    except KeyboardInterrupt:
        pass
    return 0
