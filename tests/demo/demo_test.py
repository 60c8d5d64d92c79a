#!/usr/bin/python3
"""demo/run as `make demo` runs it: the ports it is given, used exactly or
refused before anything starts, again at once after a Ctrl-C; a second run
on the same tree; the real connection process against the simulated
network; and, run as root, a CGI that is never root.

Usage: demo_test.py PROGRAM (the connection process: $WICKER_CONNECTION,
or demo/run's default)
"""
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, '..', '..', 'demo', 'run')
sys.path.insert(0, os.path.join(HERE, '..', 'servers'))
from servers_test import HANG, head_seen, request, wait_until  # noqa: E402
from webserver import free_port, pids_in, uid_of  # noqa: E402

PROGRAM = None


def field(banner, name):
    line = next(l for l in banner.splitlines() if l.startswith('  %s:' % name))
    return line.split(None, 1)[1]


def start(base, *args):
    """Starts the demo on the tree `base`; returns it and its banner once it
    is up."""
    p = subprocess.Popen([RUN, '--dir', base, '--chatter', '0', '--rotate-lines', '0',
                          '--cgi', PROGRAM, *args],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    banner = ''
    for line in p.stdout:
        banner += line
        if line.startswith('Press Ctrl-C'):
            return p, banner
    stop(p)
    raise AssertionError('the demo did not start:\n' + banner)


def ctrl_c(p):
    """Stops the demo as Ctrl-C does, and waits for it to end."""
    p.send_signal(signal.SIGINT)
    p.wait(30)
    p.stdout.close()


def log_of(banner):
    """The whole log of the banner's first network, its files in order."""
    net = field(banner, 'tree')
    names = sorted(n for n in os.listdir(net) if n.startswith('log.'))
    text = ''
    for name in names:
        with open(os.path.join(net, name), encoding='utf-8', errors='replace') as f:
            text += f.read()
    return text


def logged(banner, pattern):
    """Waits until a line of the log (its text after the stamp, and after
    the tags of a received line) matches."""
    line = re.compile(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (@\S+ )?' + pattern + '$', re.M)
    return wait_until(lambda: line.search(log_of(banner)), HANG)


def web(banner):
    """The banner's web server, as servers_test's request wants it."""
    port = int(re.search(r':(\d+)/', field(banner, 'open')).group(1))
    return type('Server', (), {'port': port, 'tls_port': None})


def post(banner, text):
    """Sends a line as the page does: a command through the CGI."""
    body = urllib.parse.urlencode({'network': 'default', 'auth': field(banner, 'token'),
                                   'type': 'command', 'text': '/quote ' + text})
    r = request('/wicker.cgi', body=body.encode(), server=web(banner))
    try:
        r.wait(lambda r: r.complete)
        return r.body.decode().strip()
    finally:
        r.close()


def left_running(base):
    """What the demo started that is still there: processes with the tree
    in their command line or as their directory, zombies aside."""
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                argv = f.read().decode(errors='replace')
            with open('/proc/%s/stat' % pid) as f:
                state = f.read().rsplit(')', 1)[1].split()[0]
            cwd = os.readlink('/proc/%s/cwd' % pid)
        except OSError:
            continue
        if state != 'Z' and (base in argv or cwd.startswith(base)) and int(pid) != os.getpid():
            found.append(argv.replace('\0', ' '))
    return found


class Ports(unittest.TestCase):

    def demo(self, *args):
        """Starts the demo in a directory of its own; returns it and its
        banner once it is up."""
        tmp = tempfile.TemporaryDirectory(prefix='wicker-demo-test-')
        self.addCleanup(tmp.cleanup)
        p, banner = start(tmp.name, *args)
        self.addCleanup(stop, p)
        return tmp.name, banner

    def test_ports_are_used_exactly(self):
        http, irc = free_port(), free_port()
        base, banner = self.demo('--irc', '--port', str(http), '--irc-port', str(irc))
        self.assertEqual(field(banner, 'open'), 'http://127.0.0.1:%d/' % http)
        self.assertTrue(field(banner, 'irc').startswith('127.0.0.1:%d ' % irc))
        for port in (http, irc):
            socket.create_connection(('127.0.0.1', port), timeout=HANG).close()

        r = request('/wicker.cgi?network=default&auth=' + field(banner, 'token'), server=web(banner))
        self.addCleanup(r.close)
        self.assertTrue(r.wait(head_seen))
        self.assertEqual((r.status, r.headers.get('content-type')), (200, 'text/event-stream'))
        if os.geteuid() == 0:
            # Run as root, the server and its CGI are nobody's.
            site = os.path.join(base, 'site')
            self.assertTrue(wait_until(lambda: pids_in(site), HANG))
            self.assertEqual({pwd.getpwuid(uid_of(p)).pw_name for p in pids_in(site)}, {'nobody'})

    def test_a_port_it_cannot_use_stops_it_before_anything_starts(self):
        with socket.socket() as taken:
            taken.bind(('127.0.0.1', 0))
            taken.listen()
            port = str(taken.getsockname()[1])
            cases = [
                (['--port', port], 'demo: cannot use port %s (--port): address already in use' % port),
                (['--irc', '--irc-port', port], 'demo: cannot use port %s (--irc-port): address already in use' % port),
                (['--irc-port', str(free_port())], 'demo: --irc-port needs --irc'),
                (['--port', '0'], "argument --port: '0' is not a port (1 to 65535)"),
            ]
            for args, said in cases:
                with self.subTest(args=args), tempfile.TemporaryDirectory() as tmp:
                    base = os.path.join(tmp, 'demo')
                    r = subprocess.run([RUN, '--dir', base, '--cgi', PROGRAM, *args], capture_output=True,
                                       text=True, timeout=30)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(said, r.stderr)
                    self.assertFalse(os.path.exists(base))


    def test_a_restart_right_after_ctrl_c_gets_its_ports(self):
        # A connection that the server ends leaves the server's port in
        # TIME_WAIT: a page fetched with "Connection: close", and an IRC
        # client that quits.
        http, irc = free_port(), free_port()
        args = ('--irc', '--port', str(http), '--irc-port', str(irc))
        with tempfile.TemporaryDirectory(prefix='wicker-demo-test-') as base:
            p, banner = start(base, *args)
            try:
                r = request('/', server=web(banner))
                self.assertTrue(r.wait(lambda r: r.closed))
                self.assertEqual(r.status, 200)
                r.close()
                with socket.create_connection(('127.0.0.1', irc), timeout=HANG) as client:
                    client.sendall(b'NICK watcher\r\nUSER w 0 * :w\r\nQUIT\r\n')
                    while client.recv(4096):
                        pass
            finally:
                ctrl_c(p)
            self.assertEqual(left_running(base), [])
        with tempfile.TemporaryDirectory(prefix='wicker-demo-test-') as base:
            again, banner = start(base, *args)
            try:
                self.assertEqual(field(banner, 'open'), 'http://127.0.0.1:%d/' % http)
                self.assertTrue(field(banner, 'irc').startswith('127.0.0.1:%d ' % irc))
            finally:
                ctrl_c(again)


class Offline(unittest.TestCase):

    def test_the_connection_process_talks_to_the_simulated_network(self):
        tmp = tempfile.TemporaryDirectory(prefix='wicker-demo-test-')
        self.addCleanup(tmp.cleanup)
        p, banner = start(tmp.name)
        self.addCleanup(stop, p)
        self.assertTrue(field(banner, 'irc').startswith('127.0.0.1:'))
        self.assertTrue(logged(banner, r':irc\.offline\.demo 353 demo = #wicker :@alice\S* \+bob\S* demo\S*'))
        # (a line the page sends, a line the server sends back)
        cases = [
            ('PRIVMSG #wicker :hello from the page', r':demo!~demo@offline\.demo PRIVMSG #wicker :hello from the page'),
            ('PRIVMSG alice :\x01VERSION\x01', r':alice!alice@offline\.demo NOTICE demo :\x01VERSION .*\x01'),
            ('JOIN #elsewhere', r':irc\.offline\.demo 353 demo = #elsewhere :@demo\S*'),
            ('TOPIC #wicker :ours', r':irc\.offline\.demo 482 demo #wicker :You\'re not channel operator'),
        ]
        for sent, answer in cases:
            with self.subTest(sent=sent):
                self.assertEqual(post(banner, sent), 'OK')
                self.assertTrue(logged(banner, answer), log_of(banner)[-2000:])


class SameTree(unittest.TestCase):

    def test_a_second_run_on_the_same_tree_keeps_its_token_and_log(self):
        with tempfile.TemporaryDirectory(prefix='wicker-demo-test-') as base:
            p, first = start(base)
            try:
                self.assertTrue(logged(first, r':irc\.offline\.demo 001 demo :.*'))
                self.assertEqual(post(first, 'PRIVMSG #wicker :said in the first run'), 'OK')
                self.assertTrue(logged(first, r':demo!\S+ PRIVMSG #wicker :said in the first run'))
            finally:
                ctrl_c(p)
            before = log_of(first)
            p, second = start(base)
            try:
                self.assertEqual(field(second, 'token'), field(first, 'token'))
                self.assertEqual(field(second, 'tree'), field(first, 'tree'))
                self.assertTrue(wait_until(lambda: log_of(second).count(' 001 demo ') == 2, HANG))
                self.assertTrue(log_of(second).startswith(before))
                self.assertEqual(post(second, 'PRIVMSG #wicker :and in the second'), 'OK')
                self.assertTrue(logged(second, r':demo!\S+ PRIVMSG #wicker :and in the second'))
                # The tree is this run's while it lasts.
                r = subprocess.run([RUN, '--dir', base, '--cgi', PROGRAM], capture_output=True,
                                   text=True, timeout=30)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn('demo: %s is in use by another demo' % base, r.stderr)
            finally:
                ctrl_c(p)


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    p.stdout.close()


if __name__ == '__main__':
    PROGRAM = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
