#!/usr/bin/python3
"""Faults around the log: a full disk (a small tmpfs, mounted by the test
as root), a log that a crash left without its last line feed, and the
network directory removed or replaced under the running process."""

import os
import re
import shutil
import subprocess
import unittest

import peers
from support import Tree, until

STAMPED = re.compile(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ')


class Faults(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.server = peers.Fake()
        self.mounted = False

    def tearDown(self):
        if self.mounted:
            subprocess.run(['umount', '--lazy', self.tree.net], check=True)
        self.tree.close()
        self.server.close()

    def start(self):
        return peers.joined(self.tree, self.server), self.server.registered()

    def current(self):
        with open(os.path.join(self.tree.net, 'current'), 'rb') as f:
            return f.read()

    def test_a_full_disk_tears_no_line_keeps_the_connection_and_says_what_was_lost(self):
        net = self.tree.net
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', net], check=True)
        self.mounted = True
        os.mkdir(os.path.join(net, 'outq'))
        with open(os.path.join(net, 'authtok'), 'w') as f:
            f.write(self.tree.token + '\n')
        proc, link = self.start()
        stream = self.tree.stream()

        fd = os.open(os.path.join(net, 'filler'), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b'f' * 4096):
                pass
        except OSError:
            pass
        os.close(fd)
        said = [':carol!c@h PRIVMSG #wicker :line %03d %s' % (i, 'w' * 150) for i in range(100)]
        link.send(*said)
        until('the failed writes', lambda: 'no space left on device' in proc.err.text().lower())
        self.assertTrue(self.current().endswith(b'\n'))

        os.unlink(os.path.join(net, 'filler'))
        link.send(':carol!c@h PRIVMSG #wicker :with room again')
        until('the line with room again', lambda: 'with room again' in stream.out.text())
        data = self.current()
        self.assertTrue(data.endswith(b'\n'))
        lines = data.decode().split('\n')[:-1]
        for line in lines:
            self.assertRegex(line, STAMPED)
        heard = [l[20:] for l in lines if ' PRIVMSG #wicker :line ' in l]
        self.assertLess(len(heard), len(said))
        self.assertEqual(heard, said[:len(heard)])
        # What was lost is said once there is room again: a line that fits
        # in what a failed write left may have room for a note before that.
        remarks = peers.remarks(self.tree)
        texts = self.tree.texts()
        self.assertTrue(remarks)
        self.assertGreater(texts.index(remarks[-1]), texts.index(heard[-1]))
        self.assertIsNone(proc.poll())
        self.assertEqual(len(self.server.links), 1)

    def test_a_log_left_without_its_last_line_feed_gets_one_first(self):
        torn = b'2024-05-01 10:00:00 :carol!c@h PRIVMSG #wicker :cut sh'
        with open(os.path.join(self.tree.net, 'log.000001'), 'wb') as f:
            f.write(torn)
        os.symlink('log.000001', os.path.join(self.tree.net, 'current'))
        self.start()
        data = self.current()
        self.assertTrue(data.startswith(torn + b'\n'), data[:200])
        for line in data.decode().split('\n')[1:-1]:
            self.assertRegex(line, STAMPED)

    def test_a_network_directory_removed_or_replaced_ends_the_process_with_a_message(self):
        def removed(net):
            shutil.rmtree(net)

        def replaced(net):
            os.rename(net, net + '.old')
            os.mkdir(net)
        for change in (removed, replaced):
            with self.subTest(change.__name__):
                tree = Tree()
                try:
                    proc = tree.start('--irc', '127.0.0.1:%d' % self.server.port)
                    until('the connection', lambda: any(t.startswith('USER ') for t in tree.texts()))
                    change(tree.net)
                    until('the end', lambda: proc.poll() is not None)
                    self.assertNotEqual(proc.returncode, 0)
                    until('its message', lambda: proc.err.text().strip())
                finally:
                    tree.close()


if __name__ == '__main__':
    unittest.main()
