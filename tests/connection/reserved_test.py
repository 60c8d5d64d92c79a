#!/usr/bin/python3
"""Lines from a server that would read as the log's own once a NUL in them
became a space: a rotation to the token file, to nowhere, or to the file
itself, and the other reserved words. None is logged so, and the real
wicker.cgi's streams go on unharmed."""

import unittest

import peers
from support import Tree, until

RESERVED = [b'NEXTLOG\0authtok', b'NEXTLOG\0\0x', b'NEXTLOG\0log.000001',
            b'@time=2024-05-01T10:00:00.000Z nextlog\0authtok',
            b'PREVLOG\0log.000001', b'STATE\0END']


class Reserved(unittest.TestCase):
    def test_reserved_words_behind_a_nul_neither_rotate_the_log_nor_reach_it(self):
        tree, server = Tree(), peers.Fake()
        try:
            peers.joined(tree, server)
            early = tree.stream()
            until('the stream', lambda: 'JOIN #wicker' in early.out.text())
            server.send(*RESERVED, ':carol!c@h PRIVMSG #wicker :after them')
            peers.assert_streams_unharmed(self, tree, early, 'after them')
            # The file was sent once: no line pointed a stream back at it.
            self.assertEqual(early.out.text().count(':demo!u@fake.host JOIN #wicker\n'), 1)
            self.assertEqual([t for t in tree.texts() if 'nextlog' in t.lower() or
                              t.split(' ')[0].upper() in ('NEXTLOG', 'PREVLOG', 'STATE')], [])
        finally:
            tree.close()
            server.close()


if __name__ == '__main__':
    unittest.main()
