#!/usr/bin/python3
"""The operator's steps in a scratch root: `cmake --install` of the build
into the root's prefix, then the installed wicker-setup with each --server,
with only the port and the paths changed (the script finds its prefix from
where it is installed). Then, playing the connection process, the first log
file and `current`; the server started as the installed units say, with
their user, capabilities and limits; a stream and a command through it, and
logrotate as installed. Links that the tree's owner and the web server's
user plant, a second run, a run from another installed copy, --remove and
--purge. The users it makes are made in a private copy of the machine's
/etc (tests/servers/machine.py).

Usage: layout_test.py BUILD_DIR   (as root: the script needs it)
"""
import glob
import grp
import hashlib
import os
import pwd
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import resource
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'servers'))
from servers_test import HANG, PROGRAM_HEADERS, has, head_seen, request, wait_until  # noqa: E402
from webserver import free_port, listening, own_users, pids_in, read_text as read, uid_of  # noqa: E402

BUILD = None
OWNER = 'wicker'        # the script's defaults
WEB_USER = 'wicker-web'
SCRIPT = '/sbin/wicker-setup'
# The most a unit may score in `systemd-analyze security --offline=yes`.
EXPOSURE = 4.0
# Every file that some --server writes, by server.
SERVER_FILES = {
    'lighttpd': ['/etc/wicker/lighttpd.conf', '/etc/systemd/system/wicker-lighttpd.service'],
    'apache': ['/etc/wicker/apache/wicker.conf', '/etc/wicker/apache/wicker-site.conf', '/etc/wicker/apache/httpd.conf',
               '/etc/systemd/system/wicker-apache.service'],
    'nginx': ['/etc/wicker/nginx/wicker.conf', '/etc/wicker/nginx/nginx.conf',
              '/etc/systemd/system/wicker-fcgiwrap.service'],
    'none': [],
}
class Root(unittest.TestCase):
    """A scratch root with the program installed under /usr/local and
    setup-layout run there once with `server`."""
    server = None
    networks = 'default'
    users = {}

    @classmethod
    def setUpClass(cls):
        if cls.server is None:
            raise unittest.SkipTest('base class')
        if os.geteuid() != 0:
            raise unittest.SkipTest('setup-layout runs as root')
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-layout-')
        cls.addClassCleanup(cls.tmp.cleanup)
        root = cls.root = cls.tmp.name
        os.chmod(root, 0o755)
        cls.install(root + '/usr/local')
        cls.port = free_port()
        # The script finds its prefix from where it is installed.
        cls.env = dict(os.environ, **cls.users, PORT=str(cls.port), NETWORKS=cls.networks, ETC=root + '/etc/wicker',
                       APP=root + '/var/lib/wicker', WWW=root + '/var/www/wicker', LOG=root + '/var/log/wicker',
                       RUN=root + '/run/wicker', SYSTEMD=root + '/etc/systemd/system',
                       TMPFILES=root + '/etc/tmpfiles.d', SYSCTL=root + '/etc/sysctl.d',
                       LOGROTATE=root + '/etc/logrotate.d', RECORD=root + '/var/lib/wicker/setup-layout.record')
        cls.script = root + '/usr/local' + SCRIPT
        cls.first = cls.setup()
        cls.net = root + '/var/lib/wicker/networks/default'

    @classmethod
    def install(cls, prefix):
        subprocess.run(['cmake', '--install', BUILD, '--prefix', prefix], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def setup(cls, *args, script=None, env=None, check=True):
        r = subprocess.run([script or cls.script, '--server', cls.server, *args], env=env or cls.env,
                           capture_output=True, text=True)
        assert r.returncode == 0 or not check, r.stdout + r.stderr
        return r.stdout if check else r

    def path(self, p):
        return self.root + p

    def token(self):
        with open(self.net + '/authtok') as f:
            return f.read().strip()

    def unit(self, name):
        """The unit's settings, key -> values, as systemd reads them."""
        settings = {}
        with open(self.path('/etc/systemd/system/' + name)) as f:
            for line in f:
                key, _, value = line.strip().partition('=')
                settings.setdefault(key, []).append(value)
        return settings

    def start(self, cmd):
        """Runs a command as systemd would (root, no shell) until the test
        ends."""
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(stop, p)
        return p

    def start_unit(self, name):
        """Runs the unit's ExecStartPre and ExecStart lines with what of its
        sandbox holds outside systemd: its capabilities and
        NoNewPrivileges (setpriv), its umask and its limit of descriptors."""
        unit = self.unit(name)
        caps = ','.join(['-all'] + ['+' + c[4:].lower() for c in unit['CapabilityBoundingSet'][0].split()])
        sandbox = ['setpriv', '--bounding-set', caps, '--inh-caps', '-all', '--no-new-privs', '--']
        umask = int(unit['UMask'][0], 8)
        nofile = int(unit.get('LimitNOFILE', [0])[0])

        def limits():
            os.umask(umask)
            if nofile:
                # No more than this machine allows (the unit would not start).
                n = min(nofile, resource.getrlimit(resource.RLIMIT_NOFILE)[1])
                resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
        for pre in unit.get('ExecStartPre', []):
            r = subprocess.run(sandbox + shlex.split(pre), capture_output=True, text=True, preexec_fn=limits)
            self.assertEqual(r.returncode, 0, r.stderr)
        p = subprocess.Popen(sandbox + shlex.split(unit['ExecStart'][0]), stdin=subprocess.DEVNULL,
                             start_new_session=True, preexec_fn=limits)
        self.addCleanup(stop, p)
        return p

    def logs(self):
        logs = glob.glob(self.path('/var/log/wicker/*/*'))
        return ''.join('--- %s\n%s' % (p, read(p)) for p in sorted(logs))

    def rotate(self):
        """logrotate -f with the installed file, as cron runs it."""
        r = subprocess.run(['logrotate', '-f', '-s', self.path('/logrotate.state'), self.path('/etc/logrotate.d/wicker')],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def check_logrotate(self, access):
        """After the installed logrotate, the server writes to new files.
        Where the server opens its logs as root, a link that the web
        server's user tried to put in place of each log (before the signal
        the rotation sends) made root write nowhere else."""
        access = self.path('/var/log/wicker/' + access)
        server = types.SimpleNamespace(port=self.port, tls_port=None)
        complete(request('/before-rotation', server=server), self)
        self.assertTrue(wait_until(lambda: '/before-rotation' in read(access), HANG), self.logs())
        logs = os.path.dirname(access)
        victim = plant_links(logs) if os.stat(logs).st_uid == 0 else None
        self.rotate()
        self.assertIn('/before-rotation', read(access + '.1'))
        self.assertTrue(wait_until(lambda: listening(self.port) and os.path.exists(access), 10), self.logs())
        complete(request('/after-rotation', server=server), self)
        self.assertTrue(wait_until(lambda: '/after-rotation' in read(access), HANG), self.logs())
        self.assertNotIn('/after-rotation', read(access + '.1'))
        if victim:
            self.assertEqual(describe(victim), VICTIM)

    def check_files_of_this_server_only(self):
        for server, files in SERVER_FILES.items():
            for p in files:
                with self.subTest(p):
                    self.assertEqual(os.path.exists(self.path(p)), server == self.server)

    def check_sandbox(self, name, writes=('/var/lib/wicker/networks', '/var/log/wicker', '/run/wicker')):
        """The unit verifies, scores at most EXPOSURE, and sees the system
        read-only but the tree's command queues, the logs and the run
        directory."""
        path = self.path('/etc/systemd/system/' + name)
        r = subprocess.run(['systemd-analyze', 'verify', path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLessEqual(exposure(path), EXPOSURE)
        unit = self.unit(name)
        self.assertEqual({k: unit.get(k) for k in ('NoNewPrivileges', 'ProtectSystem', 'PrivateTmp', 'ProtectHome')},
                         {'NoNewPrivileges': ['yes'], 'ProtectSystem': ['strict'], 'PrivateTmp': ['yes'],
                          'ProtectHome': ['yes']})
        for key in ('MemoryMax', 'SystemCallFilter', 'RestrictAddressFamilies', 'CapabilityBoundingSet'):
            self.assertIn(key, unit)
        self.assertEqual(unit['ReadWritePaths'][0].split(),
                         [self.path(p) for p in writes])

    def check_stream_and_command(self, procs):
        """The page, a stream and a command through the started server, as
        the CGI's user of its own, with the headers of the configuration."""
        welcome, hi = '2026-12-20 10:00:00 :irc.example 001 me :Welcome', '2026-12-20 10:00:01 :you PRIVMSG #c :hi'
        connection('log.000001', [welcome], self.net)
        self.assertTrue(wait_until(lambda: listening(self.port) or any(p.poll() is not None for p in procs), HANG))
        self.assertEqual([p.poll() for p in procs], [None] * len(procs), self.logs())
        server = types.SimpleNamespace(port=self.port, tls_port=None)
        token = self.token()

        r = request('/', server=server)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(lambda r: r.complete))
        self.assertEqual(r.status, 200, self.logs())
        self.assertIn(b'<html', r.body.lower())
        self.assertIn("frame-ancestors 'none'", r.headers.get('content-security-policy', ''))

        r = request('/wicker.cgi?network=default&auth=' + token, [('Accept', 'text/event-stream')], server=server)
        self.addCleanup(r.close)
        self.assertTrue(r.wait(head_seen), self.logs())
        self.assertEqual((r.status, r.headers.get('content-type')), (200, 'text/event-stream'))
        self.assertEqual({k: r.headers.get(k) for k in PROGRAM_HEADERS}, PROGRAM_HEADERS)
        first = b'data: %s\nid: log.000001/%d\n\n' % (welcome.encode(), len(welcome) + 1)
        self.assertTrue(r.wait(has(len(first))), r.body)
        self.assertEqual(r.body, first)
        # The program's processes run in the directory of networks/.
        self.assertEqual({pwd.getpwuid(uid_of(p)).pw_name for p in pids_in(self.path('/var/lib/wicker'))}, {WEB_USER})
        connection('log.000001', [hi], self.net)
        then = b'data: %s\nid: log.000001/%d\n\n' % (hi.encode(), len(welcome) + len(hi) + 2)
        self.assertTrue(r.wait(lambda r: r.body.startswith(first + then)), r.body)

        body = ('network=default&auth=%s&type=command&target=%%23c&text=hello' % token).encode()
        c = request('/wicker.cgi', body=body, server=server)
        self.addCleanup(c.close)
        self.assertTrue(c.wait(lambda c: c.complete), self.logs())
        self.assertEqual((c.status, c.body), (200, b'OK\n'), self.logs())
        # The connection process reads the command and removes it.
        self.assertEqual(connection(None, [], self.net), ['PRIVMSG #c :hello'])
        self.assertEqual(os.listdir(self.net + '/outq'), [])


class Lighttpd(Root):
    server = 'lighttpd'
    networks = 'default second'

    def test_paths_have_their_owners_and_modes(self):
        table = [
            ('/var/lib/wicker', 'root', 'root', 0o755),
            ('/var/lib/wicker/networks', OWNER, WEB_USER, 0o750),
            ('/var/lib/wicker/networks/default', OWNER, WEB_USER, 0o2750),
            ('/var/lib/wicker/networks/default/authtok', OWNER, WEB_USER, 0o640),
            ('/var/lib/wicker/networks/default/outq', OWNER, WEB_USER, 0o2770),
            ('/var/lib/wicker/networks/second/authtok', OWNER, WEB_USER, 0o640),
            ('/var/log/wicker', 'root', 'root', 0o755),
            ('/var/log/wicker/lighttpd', WEB_USER, 'adm', 0o750),
            ('/run/wicker', 'root', 'root', 0o755),
            ('/etc/wicker/lighttpd.d', 'root', 'root', 0o755),
            ('/etc/wicker/connection/default.conf', 'root', OWNER, 0o640),
            ('/etc/wicker/connection/second.conf', 'root', OWNER, 0o640),
        ]
        for p, user, group, mode in table:
            with self.subTest(p):
                st = os.stat(self.path(p))
                self.assertEqual((pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name,
                                  oct(stat.S_IMODE(st.st_mode))), (user, group, oct(mode)))
        # Outside lib/cgi-bin, which Debian's servers map for every site.
        self.assertEqual(os.readlink(self.path('/var/lib/wicker/wicker.cgi')),
                         self.path('/usr/local/lib/wicker/wicker.cgi'))
        self.assertEqual(os.readlink(self.path('/var/www/wicker')), self.path('/usr/local/share/wicker/web'))
        self.assertRegex(self.token(), r'^[A-Za-z0-9_-]{32}$')
        self.check_files_of_this_server_only()

    def test_files_name_the_scratch_paths(self):
        for p in ('/etc/wicker/lighttpd.conf', '/etc/systemd/system/wicker-lighttpd.service',
                  '/etc/tmpfiles.d/wicker.conf', '/etc/logrotate.d/wicker',
                  '/etc/systemd/system/wicker-connection@.service'):
            with self.subTest(p), open(self.path(p)) as f:
                text = f.read()
                self.assertIn(self.root, text)
                for default in ('/etc/wicker', '/var/lib/wicker', '/var/log/wicker', '/run/wicker',
                                '/usr/bin/wicker-connection'):
                    self.assertNotRegex(text, r'(^|[\s"=])%s' % default)
        r = subprocess.run(['systemd-analyze', 'verify', self.path('/etc/systemd/system/wicker-connection@.service')],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(self.root + '/usr/local/bin/wicker-connection',
                      self.unit('wicker-connection@.service')['ExecStart'][0])
        self.check_sandbox('wicker-lighttpd.service')
        with open(self.path('/etc/sysctl.d/60-wicker.conf')) as f:
            self.assertIn('fs.inotify.max_user_instances', f.read())

    def test_without_systemd_it_says_what_to_run(self):
        self.assertIn('run as root, under your service manager:\nwicker-setup:   %s\n'
                      % self.unit('wicker-lighttpd.service')['ExecStart'][0], self.first)
        # The connection process is installed, not started: it needs the
        # operator's IRC server.
        for net in ('default', 'second'):
            self.assertIn('systemctl enable --now wicker-connection@%s' % net, self.first)
            self.assertIn('as wicker: %s' % self.unit('wicker-connection@.service')['ExecStart'][0].replace('%i', net),
                          self.first)

    def test_running_again_changes_nothing(self):
        """Nothing that is there changes, from this copy or from another
        install's (the package's under /usr): not a token, an edit, a link,
        an owner or a mode."""
        conf = self.path('/etc/wicker/lighttpd.conf')
        with open(conf, 'a') as f:
            f.write('# edited\n')
        before = snapshot(self.root)
        out = self.setup()
        self.assertIn('kept %s' % conf, out)
        self.assertEqual(snapshot(self.root), before)
        self.install(self.path('/usr'))
        self.setup(script=self.path('/usr' + SCRIPT))
        self.assertEqual(snapshot(self.root), before)

    def test_https_is_set_up_once_the_certificate_is_there(self):
        self.assertIn('put the certificate and its key into %s/etc/wicker/server.pem' % self.root, self.first)
        https = self.path('/etc/wicker/lighttpd.d/https.conf')
        self.assertFalse(os.path.exists(https))
        pem = self.path('/etc/wicker/server.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                        '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-keyout', pem, '-out', pem + '.crt'],
                       check=True, capture_output=True)
        with open(pem, 'a') as f:
            f.write(read(pem + '.crt'))
        self.addCleanup(os.remove, https)
        self.addCleanup(os.remove, pem)
        tls = free_port()
        self.setup(env=dict(self.env, TLS_PORT=str(tls)))
        text = read(https)
        self.assertNotIn('8443', text)
        # Both ports of the example: where it listens and where it redirects.
        settings = ''.join(l for l in text.splitlines(True) if not l.lstrip().startswith('#'))
        self.assertEqual(settings.count(':%d' % tls), 2, settings)

    def test_stream_and_command_under_the_unit(self):
        self.check_stream_and_command([self.start_unit('wicker-lighttpd.service')])
        # It opens its logs after switching to its user.
        self.assertEqual({pwd.getpwuid(os.stat(p).st_uid).pw_name for p in glob.glob(self.path('/var/log/wicker/lighttpd/*'))},
                         {WEB_USER})
        self.check_logrotate('lighttpd/access.log')

    def test_connection_unit_runs_as_the_owner_sandboxed(self):
        unit = self.unit('wicker-connection@.service')
        self.assertEqual((unit['User'], unit['Group'], unit['UMask']), ([OWNER], [OWNER], ['0027']))
        self.assertLessEqual(exposure(self.path('/etc/systemd/system/wicker-connection@.service')), EXPOSURE)


class Apache(Root):
    """The Apache of its own that wicker-apache.service runs."""
    server = 'apache'

    def test_stream_and_command_under_the_unit(self):
        self.check_files_of_this_server_only()
        self.check_sandbox('wicker-apache.service')
        self.check_stream_and_command([self.start_unit('wicker-apache.service')])
        self.check_logrotate('apache/access.log')


class Nginx(Root):
    """wicker-fcgiwrap.service with nginx on its own, as the script says to
    run it."""
    server = 'nginx'

    def test_stream_and_command_under_the_unit(self):
        self.check_files_of_this_server_only()
        self.assertIn('or from an nginx of its own: ', self.first)
        self.check_sandbox('wicker-fcgiwrap.service', ('/var/lib/wicker/networks', '/run/wicker'))
        fcgi = self.start_unit('wicker-fcgiwrap.service')
        self.assertTrue(wait_until(lambda: os.path.exists(self.path('/run/wicker/fcgiwrap.socket')), HANG))
        command = self.first.split('or from an nginx of its own: ')[1].splitlines()[0]
        nginx = self.start(shlex.split(command) + ['-g', 'daemon off;'])
        self.check_stream_and_command([fcgi, nginx])
        self.check_logrotate('nginx/access.log')


class NoServer(Root):
    server = 'none'

    def test_shared_steps_only(self):
        self.check_files_of_this_server_only()
        for p in ('/var/lib/wicker/networks/default/authtok', '/var/lib/wicker/wicker.cgi', '/etc/logrotate.d/wicker',
                  '/etc/sysctl.d/60-wicker.conf'):
            with self.subTest(p):
                self.assertTrue(os.path.exists(self.path(p)))

    def test_a_server_it_does_not_know_is_refused_before_any_step(self):
        tmp = tempfile.mkdtemp(dir=self.root)
        r = subprocess.run([self.script, '--server', 'caddy'], env=dict(self.env, ETC=tmp + '/etc'),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn('no such server: caddy', r.stderr)
        self.assertEqual(os.listdir(tmp), [])

    def test_sysctl_never_lowers_a_higher_limit(self):
        """With the running limit above the example's, the file keeps the
        running one (seen through a limit file of its own, in a mount
        namespace of the script's own)."""
        limit = os.path.join(self.root, 'limit')
        with open(limit, 'w') as f:
            f.write('99999\n')
        sysctl = tempfile.mkdtemp(dir=self.root)
        r = subprocess.run(['unshare', '-m', 'sh', '-c', 'mount --bind "$1" /proc/sys/fs/inotify/max_user_instances '
                            '&& exec "$2" --server none', 'sh', limit, self.script],
                           env=dict(self.env, SYSCTL=sysctl), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('fs.inotify.max_user_instances = 99999\n', read(sysctl + '/60-wicker.conf'))
        self.assertIn('fs.inotify.max_user_instances = 16384\n', read(self.path('/etc/sysctl.d/60-wicker.conf')))


class Removal(Root):
    """--remove after every server's files, written with other ports, then
    --purge. The connection process's user was there before (made by
    someone else, with a comment like the script's), the web server's is
    the script's."""
    server = 'lighttpd'
    users = {'OWNER': 'wicker-rm-owner', 'WEB_USER': 'wicker-rm-web'}

    @classmethod
    def setUpClass(cls):
        if os.geteuid() == 0:
            subprocess.run(['useradd', '--system', '--user-group', '--comment', 'an earlier run (setup-layout)',
                            cls.users['OWNER']], check=True)
        super().setUpClass()

    def test_remove_then_purge(self):
        for server in ('apache', 'nginx', 'none'):
            subprocess.run([self.script, '--server', server], env=dict(self.env, PORT='8181', TLS_PORT='8543'),
                           check=True, capture_output=True)
        self.assertEqual(self.unit('wicker-connection@.service')['User'], [self.users['OWNER']])
        # The connection process gives its logs the web server's group.
        self.assertIn('\nweb-group = %s\n' % self.users['WEB_USER'], read(self.path('/etc/wicker/connection/default.conf')))
        token = self.token()
        edited = self.path('/etc/wicker/nginx/wicker.conf')
        with open(edited, 'a') as f:
            f.write('# edited\n')

        # The operator's key and a password file, which the script did not make.
        for p in ('/etc/wicker/server.pem', '/etc/wicker/connection/default.sasl'):
            with open(self.path(p), 'w') as f:
                f.write('secret\n')
        env = {k: v for k, v in self.env.items() if k not in ('PORT', 'TLS_PORT', 'NETWORKS')}
        out = subprocess.run([self.script, '--remove'], env=env, check=True, capture_output=True, text=True).stdout
        self.assertIn('kept %s: changed since it was written' % edited, out)
        # The edited file, the tokens, the log directories and the record.
        self.assertEqual(self.left(), ['/etc/wicker', '/etc/wicker/connection', '/etc/wicker/connection/default.sasl',
                                       '/etc/wicker/nginx', '/etc/wicker/nginx/wicker.conf', '/etc/wicker/server.pem',
                                       '/var/lib/wicker', '/var/lib/wicker/networks',
                                       '/var/lib/wicker/networks/default', '/var/lib/wicker/networks/default/authtok',
                                       '/var/lib/wicker/networks/default/outq',
                                       '/var/lib/wicker/setup-layout.record', '/var/log/wicker',
                                       '/var/log/wicker/apache', '/var/log/wicker/lighttpd', '/var/log/wicker/nginx',
                                       '/var/log/wicker/nginx/access.log', '/var/log/wicker/nginx/error.log'])
        self.assertEqual(self.token(), token)
        for user in self.users.values():
            pwd.getpwnam(user)

        out = subprocess.run([self.script, '--remove', '--purge'], env=env, check=True, capture_output=True,
                             text=True).stdout
        self.assertEqual(self.left(), ['/etc/wicker', '/etc/wicker/connection', '/etc/wicker/connection/default.sasl',
                                       '/etc/wicker/server.pem'])
        self.assertIn('left %s: it holds what wicker-setup did not make: connection server.pem' % self.path('/etc/wicker'),
                      out)
        self.assertIn('left %s: it holds what wicker-setup did not make: default.sasl'
                      % self.path('/etc/wicker/connection'), out)
        # Only the user it made.
        pwd.getpwnam(self.users['OWNER'])
        with self.assertRaises(KeyError):
            pwd.getpwnam(self.users['WEB_USER'])

    def left(self):
        """What is below the root but the install and the system's own
        directories."""
        system = {'/etc', '/etc/systemd', '/etc/systemd/system', '/etc/tmpfiles.d', '/etc/sysctl.d',
                  '/etc/logrotate.d', '/var', '/var/lib', '/var/log', '/var/www', '/run'}
        return sorted(p for p in snapshot(self.root) if p not in system)


class PlantedLinks(Root):
    """The tree's owner controls what is in the tree: the links it plants
    where the script would write are refused, by name, and root writes
    nothing through them."""
    server = 'none'

    def test_links_in_the_tree_are_refused(self):
        for what in ('authtok', 'network'):
            with self.subTest(what):
                # An empty file: the script would make a token there.
                victim = tempfile.mkdtemp(dir=self.root) if what == 'network' else make_victim(self.root, b'')
                net = 'planted-' + what
                d = self.path('/var/lib/wicker/networks/' + net)
                if what == 'authtok':
                    as_user(OWNER, 'mkdir', '-m', '2750', d)
                    as_user(OWNER, 'ln', '-s', victim, d + '/authtok')
                    refused, before = d + '/authtok', describe(victim)
                else:
                    as_user(OWNER, 'ln', '-s', victim, d)
                    refused, before = d, os.listdir(victim)
                r = self.setup(env=dict(self.env, NETWORKS=net), check=False)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn('refusing %s: a symbolic link' % refused, r.stderr)
                self.assertEqual(describe(victim) if what == 'authtok' else os.listdir(victim), before)


def complete(r, test):
    test.addCleanup(r.close)
    test.assertTrue(r.wait(lambda r: r.complete))
    return r


# A file only root may read and write, which a link points at.
VICTIM = ('-rw-------', 0, 0, 'secret\n')


def make_victim(root, text=b'secret\n'):
    fd, path = tempfile.mkstemp(dir=root)
    os.write(fd, text)
    os.close(fd)
    return path


def describe(path):
    st = os.lstat(path)
    return stat.filemode(st.st_mode), st.st_uid, st.st_gid, read(path) if stat.S_ISREG(st.st_mode) else None


def plant_links(logs):
    """As the web server's user, tries to put a link to a root-only file in
    place of each log in `logs`; returns that file."""
    victim = make_victim(os.path.dirname(logs))
    for log in glob.glob(logs + '/*.log'):
        as_user(WEB_USER, 'sh', '-c', 'rm -f "$1" && ln -s "$2" "$1"', 'sh', log, victim, check=False)
    return victim


def as_user(user, *cmd, check=True):
    return subprocess.run(cmd, user=user, group=grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name, extra_groups=[],
                          capture_output=True, check=check)


def exposure(unit):
    """The unit's overall exposure in `systemd-analyze security --offline=yes`."""
    r = subprocess.run(['systemd-analyze', 'security', '--offline=yes', '--no-pager', unit], capture_output=True,
                       text=True)
    score = float(r.stdout.split('Overall exposure level for ')[1].split(':')[1].split()[0])
    print('%s: exposure %.1f' % (os.path.basename(unit), score), file=sys.stderr)
    return score


def snapshot(root):
    """Each path below root but the install: its type, owner, mode, link
    target and content."""
    out = {}
    for d, dirs, files in os.walk(root):
        dirs[:] = [n for n in dirs if os.path.join(d, n) not in (root + '/usr', root + '/usr/local')]
        for name in dirs + files:
            p = os.path.join(d, name)
            st = os.lstat(p)
            what = os.readlink(p) if stat.S_ISLNK(st.st_mode) else digest(p) if stat.S_ISREG(st.st_mode) else ''
            out[p[len(root):]] = (stat.filemode(st.st_mode), st.st_uid, st.st_gid, what)
    return out


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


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


def setUpModule():
    if os.geteuid() == 0:
        unittest.addModuleCleanup(own_users())


if __name__ == '__main__':
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
