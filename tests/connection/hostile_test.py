#!/usr/bin/python3
"""A hostile server: lines whose command is NEXTLOG would read as the log's
rotation line and send every stream of the network into a missing file, a
directory or a FIFO. They never reach the log, and the streams of the real
wicker.cgi go on getting lines."""

import os
import socket
import threading
import unittest

from support import Tree, until

HOSTILE = [
    'NEXTLOG missing',
    'NEXTLOG .',
    'NEXTLOG outq',
    'NEXTLOG fifo',
    'nextlog fifo',
    '@time=2024-05-01T10:00:00Z NEXTLOG missing',
    ':evil!e@h NEXTLOG missing',
]


class FakeServer:
    """Speaks just enough IRC to let the process in, then says what the
    test tells it to."""

    def __init__(self):
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.heard = []
        self.conn = None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.conn, _ = self.listener.accept()
        buf = b''
        while data := self.conn.recv(65536):
            buf += data
            *lines, buf = buf.split(b'\r\n')
            self.heard += [l.decode('utf-8', 'replace') for l in lines]

    def send(self, *lines):
        self.conn.sendall(''.join(l + '\r\n' for l in lines).encode())

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()


class Hostile(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.server = FakeServer()

    def tearDown(self):
        self.tree.close()
        self.server.close()

    def test_nextlog_lines_are_dropped_and_streams_go_on(self):
        tree, server = self.tree, self.server
        os.mkfifo(os.path.join(tree.net, 'fifo'))
        proc = tree.start('--irc', '127.0.0.1:%d' % server.port, '--channel', '#wicker')
        until('the registration', lambda: any(l.startswith('USER ') for l in server.heard))
        server.send(':fake.test 001 demo :Welcome')
        until('the join', lambda: 'JOIN #wicker' in server.heard)
        server.send(':demo!d@h JOIN #wicker')
        early = tree.stream()
        until('the first stream', lambda: 'JOIN #wicker' in early.out.text())

        server.send(*HOSTILE, ':carol!c@h PRIVMSG #wicker :after the hostile lines')
        until('the line after them', lambda: 'after the hostile lines' in early.out.text())
        late = tree.stream()
        until('a later stream', lambda: 'after the hostile lines' in late.out.text())
        self.assertTrue(late.out.text().startswith('Status: 200 OK\r\n'))
        self.assertFalse([t for t in tree.texts() if 'nextlog' in t.lower()])
        until('the notes', lambda: proc.err.text().count('dropped a NEXTLOG line') == len(HOSTILE))

        # A line far beyond any IRC line is dropped, and what follows it comes.
        server.send('PRIVMSG #wicker :' + 'x' * 100000, ':carol!c@h PRIVMSG #wicker :after a long line')
        until('the line after the long one', lambda: 'after a long line' in late.out.text())
        self.assertLess(max(len(t) for t in tree.texts()), 1000)
        until('its note', lambda: 'dropped a line of over' in proc.err.text())

        # Nor does one go out, from a command file.
        tree.command('NEXTLOG missing')
        tree.command('PRIVMSG #wicker :still here')
        until('the next command', lambda: 'PRIVMSG #wicker :still here' in server.heard)
        self.assertFalse([l for l in server.heard if 'NEXTLOG' in l.upper()])
        until('the line in the streams', lambda: all(
            'data: ' in s.out.text().split('still here')[0] and 'still here' in s.out.text()
            for s in (early, late)))
        texts = tree.texts()
        self.assertIn('-!- refused a NEXTLOG line: it would read as a rotation of the log', texts)
        self.assertEqual(texts[-1], 'PRIVMSG #wicker :still here')
        self.assertEqual((early.poll(), late.poll()), (None, None))
        self.assertEqual(os.readlink(os.path.join(tree.net, 'current')), 'log.000001')


if __name__ == '__main__':
    unittest.main()
