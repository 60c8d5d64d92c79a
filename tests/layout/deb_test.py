#!/usr/bin/python3
"""The Debian package that `make deb` builds: where its files go, and
lintian's verdict (no errors; its whole report is printed).

Usage: deb_test.py BUILD_DIR
"""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = None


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
        return {l.split()[5].lstrip('.'): (l.split()[0], l.split()[1]) for l in out.splitlines()}

    def test_files_go_where_debian_looks(self):
        files = self.contents()
        table = [
            ('/usr/lib/wicker/wicker.cgi', '-rwxr-xr-x'),
            ('/usr/share/wicker/web/index.html', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/setup-layout', '-rwxr-xr-x'),
            ('/usr/share/doc/wicker/examples/lighttpd/lighttpd.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/lighttpd/https.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/apache/wicker.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/nginx/wicker.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/sysctl.d/60-wicker.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/systemd/wicker-lighttpd.service', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/systemd/wicker-apache.service', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/systemd/wicker-fcgiwrap.service', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/logrotate.d/wicker', '-rw-r--r--'),
            ('/usr/share/doc/wicker/examples/tmpfiles.d/wicker.conf', '-rw-r--r--'),
            ('/usr/share/doc/wicker/README.md', '-rw-r--r--'),
            ('/usr/share/doc/wicker/copyright', '-rw-r--r--'),
            ('/usr/share/doc/wicker/changelog.gz', '-rw-r--r--'),
        ]
        for path, mode in table:
            with self.subTest(path):
                self.assertIn(path, files)
                self.assertEqual(files[path], (mode, 'root/root'))
        self.assertFalse([p for p in files if '/debian' in p or 'screenshot' in p], sorted(files))
        # Debian's Apache and lighttpd map /cgi-bin/ to it on every site.
        self.assertFalse([p for p in files if p.startswith('/usr/lib/cgi-bin')], sorted(files))

    def test_fields(self):
        def field(name):
            return subprocess.run(['dpkg-deb', '-f', self.deb, name], check=True, capture_output=True,
                                  text=True).stdout.strip()
        with open(os.path.join(os.path.dirname(__file__), '..', '..', 'deploy', 'debian', 'changelog')) as f:
            version = f.readline().split('(')[1].split(')')[0]
        self.assertEqual((field('Package'), field('Version'), field('Section')), ('wicker', version, 'web'))

    def test_lintian_reports_no_error(self):
        r = subprocess.run(['lintian', self.deb], capture_output=True, text=True)
        print('lintian:\n' + (r.stdout + r.stderr or '(nothing)\n'), file=sys.stderr)
        errors = [l for l in r.stdout.splitlines() if l.startswith('E:')]
        self.assertEqual(errors, [])
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == '__main__':
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
