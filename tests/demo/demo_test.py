#!/usr/bin/python3
"""demo/run as `make demo` runs it: the ports it is given, used exactly or
refused before anything starts, and, run as root, a CGI that is never root.

Usage: demo_test.py PROGRAM
"""
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, '..', '..', 'demo', 'run')
sys.path.insert(0, os.path.join(HERE, '..', 'servers'))
from servers_test import HANG, head_seen, request, wait_until  # noqa: E402
from webserver import free_port, pids_in, uid_of  # noqa: E402

PROGRAM = None


def field(banner, name):
    line = next(l for l in banner.splitlines() if l.startswith('  %s:' % name))
    return line.split(None, 1)[1]


class Ports(unittest.TestCase):

    def demo(self, *args):
        """Starts the demo in a directory of its own; returns it and its
        banner once it is up."""
        tmp = tempfile.TemporaryDirectory(prefix='wicker-demo-test-')
        self.addCleanup(tmp.cleanup)
        p = subprocess.Popen([RUN, '--dir', tmp.name, '--chatter', '0', '--cgi', PROGRAM, *args],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stop, p)
        banner = ''
        for line in p.stdout:
            banner += line
            if line.startswith('Press Ctrl-C'):
                return tmp.name, banner
        self.fail('the demo did not start:\n' + banner)

    def test_ports_are_used_exactly(self):
        web, irc = free_port(), free_port()
        base, banner = self.demo('--irc', '--port', str(web), '--irc-port', str(irc))
        self.assertEqual(field(banner, 'open'), 'http://127.0.0.1:%d/' % web)
        self.assertTrue(field(banner, 'irc').startswith('127.0.0.1:%d ' % irc))
        for port in (web, irc):
            socket.create_connection(('127.0.0.1', port), timeout=HANG).close()

        server = type('Server', (), {'port': web, 'tls_port': None})
        r = request('/wicker.cgi?network=default&auth=' + field(banner, 'token'), server=server)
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
