#!/usr/bin/python3
"""The operator's steps in a scratch root: `cmake --install` of the build
into the root's prefix, then the installed deploy/setup-layout, with only the
port and the paths changed (the script finds its prefix from where it is
installed). Then, playing the connection process,
the first log file and `current`; lighttpd started as the installed unit
says; a stream and a command through it.

Usage: layout_test.py BUILD_DIR   (as root: the script needs it)
"""
import grp
import os
import pwd
import shlex
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'servers'))
from servers_test import HANG, has, head_seen, request, wait_until  # noqa: E402
from webserver import free_port  # noqa: E402

BUILD = None
OWNER = 'wicker'        # the script's defaults
WEB_USER = 'www-data'


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('setup-layout runs as root')
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-layout-')
        cls.addClassCleanup(cls.tmp.cleanup)
        root = cls.root = cls.tmp.name
        os.chmod(root, 0o755)
        prefix = root + '/usr/local'
        subprocess.run(['cmake', '--install', BUILD, '--prefix', prefix], check=True, stdout=subprocess.DEVNULL)
        cls.port = free_port()
        # The script finds its prefix from where it is installed.
        cls.env = dict(os.environ, PORT=str(cls.port), ETC=root + '/etc/wicker',
                       APP=root + '/var/lib/wicker', WWW=root + '/var/www/wicker', LOG=root + '/var/log/wicker',
                       RUN=root + '/run/wicker', SYSTEMD=root + '/etc/systemd/system',
                       TMPFILES=root + '/etc/tmpfiles.d', SYSCTL=root + '/etc/sysctl.d')
        cls.script = prefix + '/share/doc/wicker/examples/setup-layout'
        cls.first = cls.setup()
        cls.net = root + '/var/lib/wicker/networks/default'

    @classmethod
    def setup(cls):
        r = subprocess.run([cls.script], env=cls.env, capture_output=True, text=True)
        assert r.returncode == 0, r.stdout + r.stderr
        return r.stdout

    def path(self, p):
        return self.root + p

    def token(self):
        with open(self.net + '/authtok') as f:
            return f.read().strip()

    def test_paths_have_their_owners_and_modes(self):
        table = [
            ('/var/lib/wicker/networks', OWNER, OWNER, 0o755),
            ('/var/lib/wicker/networks/default', OWNER, OWNER, 0o755),
            ('/var/lib/wicker/networks/default/authtok', OWNER, WEB_USER, 0o640),
            ('/var/lib/wicker/networks/default/outq', OWNER, WEB_USER, 0o2770),
            ('/var/log/wicker', WEB_USER, 'adm', 0o750),
            ('/run/wicker', 'root', 'root', 0o755),
            ('/etc/wicker/lighttpd.d', 'root', 'root', 0o755),
        ]
        for p, user, group, mode in table:
            with self.subTest(p):
                st = os.stat(self.path(p))
                self.assertEqual((pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name,
                                  oct(stat.S_IMODE(st.st_mode))), (user, group, oct(mode)))
        self.assertEqual(os.readlink(self.path('/var/lib/wicker/wicker.cgi')),
                         self.path('/usr/local/lib/cgi-bin/wicker.cgi'))
        self.assertEqual(os.readlink(self.path('/var/www/wicker')), self.path('/usr/local/share/wicker/web'))
        self.assertRegex(self.token(), r'^[A-Za-z0-9_-]{32}$')

    def test_files_name_the_scratch_paths(self):
        for p in ('/etc/wicker/lighttpd.conf', '/etc/systemd/system/wicker-lighttpd.service',
                  '/etc/tmpfiles.d/wicker.conf'):
            with self.subTest(p), open(self.path(p)) as f:
                text = f.read()
                self.assertIn(self.root, text)
                for default in ('/etc/wicker', '/var/lib/wicker', '/var/log/wicker', '/run/wicker'):
                    self.assertNotRegex(text, r'(^|[\s"])%s' % default)
        unit = self.path('/etc/systemd/system/wicker-lighttpd.service')
        r = subprocess.run(['systemd-analyze', 'verify', unit], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path('/etc/sysctl.d/60-wicker.conf')) as f:
            self.assertIn('fs.inotify.max_user_instances', f.read())

    def test_running_again_keeps_token_and_edits(self):
        token = self.token()
        conf = self.path('/etc/wicker/lighttpd.conf')
        with open(conf, 'a') as f:
            f.write('# edited\n')
        out = self.setup()
        self.assertEqual(self.token(), token)
        with open(conf) as f:
            self.assertTrue(f.read().endswith('# edited\n'))
        self.assertIn('kept %s' % conf, out)

    def test_stream_and_command_under_the_unit(self):
        welcome, hi = '2026-12-20 10:00:00 :irc.example 001 me :Welcome', '2026-12-20 10:00:01 :you PRIVMSG #c :hi'
        connection('log.000001', [welcome], self.net)
        lighttpd = self.start_unit()
        server = types.SimpleNamespace(port=self.port, tls_port=None)
        token = self.token()

        r = request('/', server=server)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(lambda r: r.complete))
        self.assertEqual(r.status, 200, lighttpd.logs())
        self.assertIn(b'<html', r.body.lower())

        r = request('/wicker.cgi?network=default&auth=' + token, [('Accept', 'text/event-stream')], server=server)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(head_seen), lighttpd.logs())
        self.assertEqual((r.status, r.headers.get('content-type')), (200, 'text/event-stream'))
        first = b'data: %s\nid: log.000001/%d\n\n' % (welcome.encode(), len(welcome) + 1)
        self.assertTrue(r.wait(has(len(first))), r.body)
        self.assertEqual(r.body, first)
        connection('log.000001', [hi], self.net)
        then = b'data: %s\nid: log.000001/%d\n\n' % (hi.encode(), len(welcome) + len(hi) + 2)
        self.assertTrue(r.wait(lambda r: r.body.startswith(first + then)), r.body)

        body = ('network=default&auth=%s&type=command&target=%%23c&text=hello' % token).encode()
        c = request('/wicker.cgi', body=body, server=server)
        self.addCleanup(c.close)
        self.assertTrue(c.wait(lambda c: c.complete), lighttpd.logs())
        self.assertEqual((c.status, c.body), (200, b'OK\n'), lighttpd.logs())
        # The connection process reads the command and removes it.
        lines = connection(None, [], self.net)
        self.assertEqual(lines, ['PRIVMSG #c :hello'])
        self.assertEqual(os.listdir(self.net + '/outq'), [])

    def start_unit(self):
        """Runs the unit's ExecStartPre and ExecStart lines, as systemd
        would (root, no shell)."""
        unit = {}
        with open(self.path('/etc/systemd/system/wicker-lighttpd.service')) as f:
            for line in f:
                key, _, value = line.strip().partition('=')
                unit.setdefault(key, []).append(value)
        for pre in unit['ExecStartPre']:
            r = subprocess.run(shlex.split(pre), capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        p = subprocess.Popen(shlex.split(unit['ExecStart'][0]), stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stop, p)
        logs = self.path('/var/log/wicker')
        p.logs = lambda: ''.join(read(os.path.join(logs, n)) for n in sorted(os.listdir(logs)))
        self.assertTrue(wait_until(lambda: listening(self.port) or p.poll() is not None, HANG))
        self.assertIsNone(p.poll(), p.logs())
        return p


# Run as the connection process's user with its umask: appends `lines` to
# `log` (making it and `current` first when there is no `current`), then
# prints and removes the command files, in number order.
CONNECTION = r"""
import os, sys
net, log, lines = sys.argv[1], sys.argv[2], sys.argv[3:]
os.umask(0o022)
if log and not os.path.lexists(net + '/current'):
    open(net + '/' + log, 'ab').close()
    os.symlink(log, net + '/.current.new')
    os.replace(net + '/.current.new', net + '/current')
if log:
    fd = os.open(net + '/' + log, os.O_WRONLY | os.O_APPEND)
    for line in lines:
        os.write(fd, line.encode() + b'\n')
    os.close(fd)
outq = net + '/outq'
for name in sorted((n for n in os.listdir(outq) if n.startswith('cgi.')), key=lambda n: int(n[4:])):
    with open(os.path.join(outq, name)) as f:
        sys.stdout.write(f.read())
    os.remove(os.path.join(outq, name))
"""


def connection(log, lines, net):
    r = subprocess.run(['/usr/bin/python3', '-c', CONNECTION, net, log or ''] + lines, user=OWNER, group=OWNER,
                       extra_groups=[], capture_output=True, text=True, check=True)
    return r.stdout.splitlines()


def listening(port):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=1).close()
        return True
    except OSError:
        return False


def stop(p):
    try:
        os.killpg(p.pid, signal.SIGTERM)
        p.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()


def read(path):
    with open(path, errors='replace') as f:
        return f.read()


if __name__ == '__main__':
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
