#!/usr/bin/python3
"""The Debian package that `make deb` builds: where its files go, lintian's
verdict, and, as root, its life on a private copy of this machine
(tests/servers/machine.py): installed without /usr/share/doc, set up,
removed, purged and installed again, each step compared with the machine.

Usage: deb_test.py BUILD_DIR
"""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'servers'))
from machine import Machine, mount  # noqa: E402

BUILD = None
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..'))
UNITS = ['wicker-apache.service', 'wicker-connection@.service', 'wicker-fcgiwrap.service', 'wicker-lighttpd.service']
CONFFILES = ['/etc/logrotate.d/wicker', '/etc/wicker/apache/httpd.conf', '/etc/wicker/apache/wicker-site.conf',
             '/etc/wicker/apache/wicker.conf',
             '/etc/wicker/lighttpd.conf', '/etc/wicker/nginx/nginx.conf', '/etc/wicker/nginx/wicker.conf']
# What dpkg, apt and the account tools keep of any package's life.
BOOKKEEPING = ('/var/lib/dpkg/', '/var/log/dpkg.log', '/var/log/apt/', '/var/log/alternatives.log', '/var/cache/',
               '/etc/passwd-', '/etc/group-', '/etc/shadow-', '/etc/gshadow-', '/etc/.pwd.lock', '/etc/ld.so.cache')
USERS = ('wicker', 'wicker-web')


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-deb-')
        cls.addClassCleanup(cls.tmp.cleanup)
        # A directory of its own: several builds of the package may run at once.
        subprocess.run(['cpack', '--config', os.path.join(BUILD, 'CPackConfig.cmake'), '-B', cls.tmp.name],
                       check=True, stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(cls.tmp.name, '*.deb'))
        assert len(debs) == 1, debs
        cls.deb = debs[0]

    def contents(self):
        out = subprocess.run(['dpkg-deb', '-c', self.deb], check=True, capture_output=True, text=True).stdout
        # mode owner size date time path
        return {l.split()[5].lstrip('.').rstrip('/') or '/': (l.split()[0], l.split()[1]) for l in out.splitlines()}

    def control(self, name):
        return subprocess.run(['dpkg-deb', '--info', self.deb, name], check=True, capture_output=True,
                              text=True).stdout

    def test_files_go_where_debian_looks(self):
        files = self.contents()
        table = [
            ('/usr/lib/wicker/wicker.cgi', '-rwxr-xr-x'),
            ('/usr/share/wicker/web/index.html', '-rw-r--r--'),
            ('/usr/sbin/wicker-setup', '-rwxr-xr-x'),
            ('/usr/share/man/man8/wicker-setup.8.gz', '-rw-r--r--'),
            ('/usr/share/wicker/deploy/lighttpd/https.conf', '-rw-r--r--'),
            ('/usr/share/wicker/deploy/sysctl.d/60-wicker.conf', '-rw-r--r--'),
            ('/usr/share/wicker/deploy/connection/network.conf', '-rw-r--r--'),
            ('/usr/lib/tmpfiles.d/wicker.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/README.md', '-rw-r--r--'),
            ('/usr/share/doc/wicker/copyright', '-rw-r--r--'),
            ('/usr/share/doc/wicker/changelog.gz', '-rw-r--r--'),
        ] + [('/lib/systemd/system/' + u, '-rw-r--r--') for u in UNITS] + [(c, '-rw-r--r--') for c in CONFFILES]
        for path, mode in table:
            with self.subTest(path):
                self.assertIn(path, files)
                self.assertEqual(files[path], (mode, 'root/root'))
        self.assertEqual(sorted(self.control('conffiles').split()), CONFFILES)
        self.assertFalse([p for p in files if '/debian' in p or 'screenshot' in p], sorted(files))
        # Debian's Apache and lighttpd map /cgi-bin/ to it on every site.
        self.assertFalse([p for p in files if p.startswith('/usr/lib/cgi-bin')], sorted(files))

    def test_fields(self):
        def field(name):
            return subprocess.run(['dpkg-deb', '-f', self.deb, name], check=True, capture_output=True,
                                  text=True).stdout.strip()
        with open(os.path.join(SOURCE, 'deploy', 'debian', 'changelog')) as f:
            version = f.readline().split('(')[1].split(')')[0]
        self.assertEqual((field('Package'), field('Version'), field('Section')), ('wicker', version, 'web'))
        self.assertIn('adduser', field('Depends'))
        if os.path.exists(os.path.join(SOURCE, 'connection', 'CMakeLists.txt')):
            # The connection process in C++ links with OpenSSL, which
            # dpkg-shlibdeps finds, and needs no Python.
            self.assertNotIn('python3', field('Depends'))
            self.assertIn('libssl3', field('Depends'))

    def test_lintian_is_clean(self):
        """Not a tag, but those the package overrides, each with its why."""
        r = subprocess.run(['lintian', '--info', self.deb], capture_output=True, text=True)
        print('lintian:\n' + (r.stdout or '(nothing)\n'), file=sys.stderr)
        self.assertEqual(r.stdout, '')
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(SOURCE, 'deploy', 'debian', 'lintian-overrides')) as f:
            lines = [l.rstrip('\n') for l in f if l.strip()]
        for i, line in enumerate(lines):
            if not line.startswith('#'):
                self.assertTrue(i and lines[i - 1].startswith('#'), 'no reason given for ' + line)


class Life(unittest.TestCase):
    """dpkg -i (without /usr/share/doc, as slim images install), the setup,
    dpkg -r, dpkg -P and dpkg -i again on a private copy of the machine,
    each compared with the machine as it is."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('dpkg needs root')
        cls.tmp = tempfile.TemporaryDirectory(prefix='wicker-life-')
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.deb = os.path.join(cls.tmp.name, 'wicker.deb')
        subprocess.run(['cpack', '--config', os.path.join(BUILD, 'CPackConfig.cmake'), '-B', cls.tmp.name + '/deb'],
                       check=True, stdout=subprocess.DEVNULL)
        os.rename(glob.glob(cls.tmp.name + '/deb/*.deb')[0], cls.deb)
        os.mkdir(cls.tmp.name + '/machine')
        cls.machine = Machine(cls.tmp.name + '/machine', ('/etc', '/usr', '/var', '/run'))
        cls.addClassCleanup(cls.machine.close)
        # The setup raises the kernel's inotify limit: here it raises a
        # file's.
        limit = cls.tmp.name + '/max_user_instances'
        with open('/proc/sys/fs/inotify/max_user_instances') as f, open(limit, 'w') as out:
            out.write(f.read())
        mount('--bind', limit, '/proc/sys/fs/inotify/max_user_instances')
        cls.addClassCleanup(subprocess.run, ['umount', '/proc/sys/fs/inotify/max_user_instances'])

    def run_ok(self, *cmd):
        r = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout + r.stderr

    def changes(self):
        """What differs from the machine as the test found it."""
        now = {p: v for p, v in self.machine.changes().items() if not p.startswith(BOOKKEEPING)}
        out = {p: v for p, v in now.items() if self.base.get(p, 'absent') != v}
        out.update((p, 'back as on the machine') for p in self.base if p not in now)
        return out

    def test_install_setup_remove_purge_install(self):
        # Users of these names that the machine has (an earlier run's) are
        # not here: the package makes its own.
        for user in USERS:
            subprocess.run(['userdel', user], capture_output=True)
        self.base = {}
        self.base = self.changes()
        self.run_ok('dpkg', '--path-exclude=/usr/share/doc/*', '-i', self.deb)
        installed = self.changes()
        self.assertIn('/usr/sbin/wicker-setup', installed)
        self.assertIn('/lib/systemd/system/wicker-lighttpd.service', {p.replace('/usr/lib/', '/lib/') for p in installed})
        self.assertFalse([p for p in installed if p.startswith('/usr/share/doc/')])
        with open('/etc/passwd') as f:
            self.assertEqual(sorted(l.split(':')[0] for l in f if l.split(':')[0] in USERS), list(USERS))

        out = self.run_ok('wicker-setup', '--server', 'lighttpd')
        set_up = self.changes()
        self.assertTrue(os.path.getsize('/var/lib/wicker/networks/default/authtok'))
        self.assertEqual(os.readlink('/var/lib/wicker/wicker.cgi'), '/usr/lib/wicker/wicker.cgi')
        # The package's conffiles and units, as they are.
        self.assertIn('using /lib/systemd/system/wicker-lighttpd.service', out)
        self.assertIn('kept /etc/wicker/lighttpd.conf', out)
        self.assertFalse([p for p in set_up if p.startswith('/etc/systemd/')])
        for p in CONFFILES:
            self.assertEqual(set_up.get(p), installed.get(p))

        self.run_ok('dpkg', '-r', 'wicker')
        removed = self.changes()
        # No link is left, dangling or not; nothing below /usr.
        self.assertEqual([p for p, v in removed.items() if v and v[0].startswith('l')], [])
        self.assertEqual([p for p in removed if p.startswith('/usr/')], [])
        # What a removal keeps: the conffiles, the tokens, the logs and the
        # users, and wicker-setup's record of them.
        kept = {p for p, v in removed.items() if v}
        self.assertTrue(kept >= set(CONFFILES) | {'/var/lib/wicker/networks/default/authtok', '/var/log/wicker/lighttpd',
                                                   '/var/lib/wicker/setup-layout.record', '/etc/passwd'}, kept)
        self.assertFalse([p for p in kept if p.startswith(('/run/', '/etc/sysctl.d/', '/etc/wicker/connection/',
                                                           '/var/www/'))], kept)

        self.run_ok('dpkg', '-P', 'wicker')
        self.assertEqual(self.changes(), {})

        self.run_ok('dpkg', '--path-exclude=/usr/share/doc/*', '-i', self.deb)
        self.assertEqual(self.changes(), installed)


if __name__ == '__main__':
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
