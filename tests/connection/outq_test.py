#!/usr/bin/python3
"""outq/ as the web server's user may fill it: a link to the SASL password
file, a FIFO, a directory, a file the process may not read, a 300 MB file,
a link to /dev/zero. Each is set aside with one note, nothing it names is
opened, and the connection goes on: the commands around them go out in
order.

The process runs as a user of its own, to whom a file the web user made
unreadable stays unreadable; so run as root, the test gives up root's
power to read any file, for itself and the process alike."""

import os
import sys
import time
import unittest

import peers
from support import Tree, secret_file, until

SASL_PASSWORD = 'sasl-secret-in-outq'


class Outq(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.server = peers.Fake(caps='sasl')

    def tearDown(self):
        self.tree.close()
        self.server.close()

    def test_entries_that_are_no_plain_small_file_are_set_aside_with_one_note_each(self):
        tree, outq = self.tree, os.path.join(self.tree.net, 'outq')
        secret = secret_file(tree.site, 'sasl', SASL_PASSWORD)
        proc = peers.joined(tree, self.server, '--sasl-user', 'wanda', '--sasl-password-file', secret)
        link = self.server.registered()
        before = peers.rss(proc)

        n = int(time.time()) + 10
        tree.command('PRIVMSG #wicker :before them', n)
        bad = {}

        def entry(kind, make):
            nonlocal n
            n += 1
            name = 'cgi.%d' % n
            make(os.path.join(outq, name))
            bad[name] = kind
        entry('link to the password', lambda p: os.symlink(secret, p))
        entry('FIFO', os.mkfifo)
        entry('directory', os.mkdir)

        def unreadable(p):
            with open(p, 'w') as f:
                f.write('PRIVMSG #wicker :unreadable\n')
            os.chmod(p, 0)
        entry('unreadable', unreadable)

        def huge(p):
            with open(p, 'wb') as f:
                f.write(b'PRIVMSG #wicker :' + b'h' * 65536 + b'\n')
                f.truncate(300 << 20)
        entry('300 MB', huge)
        entry('link to /dev/zero', lambda p: os.symlink('/dev/zero', p))
        tree.command('PRIVMSG #wicker :after them', n + 1)

        until('the last command', lambda: 'PRIVMSG #wicker :after them' in link.heard, seconds=30)
        # A later command shows whether anything was looked at again.
        tree.command('PRIVMSG #wicker :later')
        until('the later command', lambda: 'PRIVMSG #wicker :later' in link.heard)
        sent = [l for l in link.heard if l.startswith('PRIVMSG #wicker ')]
        self.assertEqual(sent, ['PRIVMSG #wicker :before them', 'PRIVMSG #wicker :after them',
                               'PRIVMSG #wicker :later'])
        self.assertFalse([l for l in link.heard if SASL_PASSWORD in l])
        remarks = peers.remarks(tree)
        for name, kind in bad.items():
            with self.subTest(kind):
                self.assertEqual(len([r for r in remarks if name in r]), 1, remarks)

        # One connection, never restarted; nothing read the big file whole.
        self.assertIsNone(proc.poll())
        self.assertEqual(len(self.server.links), 1)
        self.assertEqual(len([t for t in tree.texts() if t.startswith('USER ')]), 1)
        self.assertNotIn(SASL_PASSWORD, '\n'.join(tree.texts()) + proc.err.text())
        peers.assert_held(self, proc, before)


def without_dac_override():
    """Runs the test again where root may read only what its modes let it."""
    with open('/proc/self/status') as f:
        bounding = int(dict(l.split(':', 1) for l in f)['CapBnd'], 16)
    if os.geteuid() == 0 and bounding & 0b110:  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
        os.execvp('setpriv', ['setpriv', '--bounding-set=-dac_override,-dac_read_search',
                              sys.executable] + sys.argv)


if __name__ == '__main__':
    without_dac_override()
    unittest.main()
